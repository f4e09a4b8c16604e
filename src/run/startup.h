#pragma once
// The checks before the run: a host that cannot do what the run needs is refused with a short
// text on standard output, before anything is touched.

#include <optional>
#include <string_view>

namespace ulpurge::run {

// What the checks ask of the host, in the order they are asked.
struct HostProbe {
  bool (*has_file_layer)();
  bool (*has_memory)();
  bool (*has_processor)();
};

// The real host.
HostProbe real_host_probe();

// The refusal text of the first check that fails, or nothing when the run may go on.
std::optional<std::string_view> startup_refusal(const HostProbe& probe);

}  // namespace ulpurge::run
