/*
 * Answers two yes-or-no questions about the host from uname and the compiler's processor query,
 * keeping no state.
 */
#include "platform/host_probe.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

namespace ulpurge::platform {

bool kernel_has_file_layer() {
  utsname host{};
  if (uname(&host) != 0) return false;
  if (std::strcmp(host.sysname, "Linux") != 0) return false;
  // atoi stops at the first dot, so "5.15.0" gives 5.
  return std::atoi(host.release) >= 3;
}

bool processor_supported() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
#else
  return true;
#endif
}

}  // namespace ulpurge::platform
