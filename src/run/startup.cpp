#include "run/startup.h"

#include <pthread.h>

#include <memory>
#include <new>
#include <semaphore>

#include "console/screen.h"
#include "console/sound.h"
#include "console/terminal_display.h"
#include "log/run_files.h"
#include "platform/host_probe.h"
#include "platform/quiet_thread.h"
#include "platform/speaker.h"
#include "platform/write_behind.h"
#include "run/reason_line.h"
#include "run/texts.h"

namespace ulpurge::run {
namespace {

void* wait_for_release(void* semaphore) {
  static_cast<std::binary_semaphore*>(semaphore)->acquire();
  return nullptr;
}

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
  // A run may have the work file's writer and the tone's player going at once: the writer is
  // held while the player is tried, so that a limit on threads shows here, not mid-purge.
  std::binary_semaphore go_on{0};
  pthread_t writer{};
  if (platform::start_quiet_thread(pthread_create, &writer, platform::k_writer_stack_size,
                                   &wait_for_release, &go_on) != 0) {
    return false;
  }
  const bool player = platform::player_thread_can_start();
  go_on.release();
  return pthread_join(writer, nullptr) == 0 && player;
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

std::optional<StartupRefusal> startup_check(const HostProbe& probe, int width, int height) {
  if (!probe.has_file_layer()) return StartupRefusal{"No DOS 2.0+", no_file_layer_line()};
  if (width > k_largest_screen_side || height > k_largest_screen_side) {
    return StartupRefusal{k_program_too_big, screen_too_large_line(width, height)};
  }
  if (const std::size_t bytes = run_memory(width, height); !probe.has_memory(bytes)) {
    return StartupRefusal{k_program_too_big, no_memory_line(bytes)};
  }
  if (!probe.has_processor()) return StartupRefusal{"No 80286+", no_processor_line()};
  return std::nullopt;
}

std::optional<std::string_view> startup_refusal(const HostProbe& probe, int width, int height) {
  if (const auto refusal = startup_check(probe, width, height)) return refusal->text;
  return std::nullopt;
}

}  // namespace ulpurge::run
