#include "run/startup.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/host_probe.h"

namespace ulpurge::run {
namespace {

// What one run holds at most at a time: the read block, the output buffer, one longest line
// and the screen, with room to spare.
constexpr std::size_t k_run_memory = 4u << 20;

bool memory_available() {
  std::unique_ptr<char[]> block(new (std::nothrow) char[k_run_memory]);
  if (!block) return false;
  // Touch it, so that an address-space or memory limit shows here and not halfway through.
  std::memset(block.get(), 0, k_run_memory);
  return true;
}

}  // namespace

HostProbe real_host_probe() {
  return HostProbe{platform::kernel_has_file_layer, memory_available,
                   platform::processor_supported};
}

std::optional<std::string_view> startup_refusal(const HostProbe& probe) {
  if (!probe.has_file_layer()) return "No DOS 2.0+";
  if (!probe.has_memory()) return "Program too big";
  if (!probe.has_processor()) return "No 80286+";
  return std::nullopt;
}

}  // namespace ulpurge::run
