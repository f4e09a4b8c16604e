#include "run/startup.h"

#include "console/screen.h"
#include "console/sound.h"
#include "console/terminal_display.h"
#include "log/run_files.h"
#include "platform/host_probe.h"
#include "run/reason_line.h"
#include "run/texts.h"

namespace ulpurge::run {

HostProbe real_host_probe() {
  return HostProbe{platform::kernel_has_file_layer, platform::memory_available,
                   platform::processor_supported, platform::thread_limit};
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
  if (width > console::k_largest_screen_side || height > console::k_largest_screen_side) {
    return StartupRefusal{k_program_too_big, screen_too_large_line(width, height)};
  }
  if (const std::size_t bytes = run_memory(width, height); !probe.has_memory(bytes)) {
    return StartupRefusal{k_program_too_big, no_memory_line(bytes)};
  }
  if (const platform::ThreadLimit limit = probe.thread_limit();
      limit != platform::ThreadLimit::none) {
    return StartupRefusal{"Program too big", no_threads_line(limit)};
  }
  if (!probe.has_processor()) return StartupRefusal{"No 80286+", no_processor_line()};
  return std::nullopt;
}

std::optional<std::string_view> startup_refusal(const HostProbe& probe, int width, int height) {
  if (const auto refusal = startup_check(probe, width, height)) return refusal->text;
  return std::nullopt;
}

}  // namespace ulpurge::run
