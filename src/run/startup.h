#pragma once
// The checks before the run: a host that cannot do what the run needs is refused with a short
// text on standard output, before anything is touched.

#include <cstddef>
#include <optional>
#include <string_view>

namespace ulpurge::run {

// What the checks ask of the host, in the order they are asked.
struct HostProbe {
  bool (*has_file_layer)();
  // Whether `bytes` of memory and the tone's player thread can be had together.
  bool (*has_memory)(std::size_t bytes);
  bool (*has_processor)();
};

// The real host.
HostProbe real_host_probe();

// A screen wider or taller than this is refused like one that does not fit in memory.
inline constexpr int k_largest_screen_side = 1000;

// What no owner of a buffer names: the name and its report line, the C++ runtime's exception
// objects, the libraries' own needs.
inline constexpr std::size_t k_memory_no_owner_names = 2u << 20;

// The most memory a run on a screen of `width` x `height` cells takes at a time, besides the
// player thread: the one place that names what the run needs.
std::size_t run_memory(int width, int height);

// The refusal text of the first check that fails, or nothing when the run may go on. The
// screen's size is the terminal's, read before the terminal is touched.
std::optional<std::string_view> startup_refusal(const HostProbe& probe, int width, int height);

}  // namespace ulpurge::run
