#pragma once
// The checks before the run: a host that cannot do what the run needs is refused with a short
// text on standard output, before anything is touched.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_probe.h"

namespace ulpurge::run {

// What the checks ask of the host, in the order they are asked.
struct HostProbe {
  bool (*has_file_layer)();
  // Whether `bytes` of memory and the stacks of every thread a run may start (the work file's
  // writer and the tone's player) can be had together.
  bool (*has_memory)(std::size_t bytes);
  bool (*has_processor)();
  // The limit that keeps those threads from being started, if any.
  platform::ThreadLimit (*thread_limit)() = [] { return platform::ThreadLimit::none; };
};

// The real host.
HostProbe real_host_probe();

// What no owner of a buffer names: the name and its report line, the C++ runtime's exception
// objects, the libraries' own needs.
inline constexpr std::size_t k_memory_no_owner_names = 2u << 20;

// The most memory a run on a screen of `width` x `height` cells takes at a time, besides its
// threads: the one place that names what the run needs.
std::size_t run_memory(int width, int height);

// A start-up check that failed: its text for standard output, and the line that says why for
// standard error.
struct StartupRefusal {
  std::string_view text;
  std::string reason;
};

// The refusal of the first check that fails, or nothing when the run may go on. The screen's
// size is the terminal's, read before the terminal is touched.
std::optional<StartupRefusal> startup_check(const HostProbe& probe, int width, int height);
// Its text alone.
std::optional<std::string_view> startup_refusal(const HostProbe& probe, int width, int height);

}  // namespace ulpurge::run
