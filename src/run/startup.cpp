#include "run/startup.h"

#include <memory>
#include <new>

#include "console/screen.h"
#include "console/sound.h"
#include "console/terminal_display.h"
#include "log/run_files.h"
#include "platform/host_probe.h"
#include "platform/speaker.h"

namespace ulpurge::run {
namespace {

bool memory_available(std::size_t bytes) {
  // An address-space or data limit counts what is reserved, so holding the block while the
  // player thread starts shows the limit here and not halfway through the run. The allocation
  // function is called as such: a compiler may leave out a new-expression whose memory nobody
  // uses, and then every run would pass.
  struct Release {
    void operator()(void* block) const { ::operator delete(block); }
  };
  const std::unique_ptr<void, Release> block(::operator new(bytes, std::nothrow));
  if (!block) return false;
  // The first beep starts the player thread; its stack has to fit beside the rest.
  return platform::player_thread_can_start();
}

}  // namespace

HostProbe real_host_probe() {
  return HostProbe{platform::kernel_has_file_layer, memory_available,
                   platform::processor_supported};
}

std::size_t run_memory(int width, int height) {
  // Each owner of a buffer says what it takes. The console's output is gathered before it is
  // written, to a terminal or to a file alike.
  return log::RunFiles::memory_needed() + console::Screen::memory_needed(width, height) +
         console::most_gathered_output(width) + console::Sound::memory_needed() +
         k_memory_no_owner_names;
}

std::optional<std::string_view> startup_refusal(const HostProbe& probe, int width, int height) {
  if (!probe.has_file_layer()) return "No DOS 2.0+";
  if (width > k_largest_screen_side || height > k_largest_screen_side ||
      !probe.has_memory(run_memory(width, height))) {
    return "Program too big";
  }
  if (!probe.has_processor()) return "No 80286+";
  return std::nullopt;
}

}  // namespace ulpurge::run
