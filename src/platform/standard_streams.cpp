#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ulpurge::platform {
namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// The lowest free descriptor, which is the closed one being filled: no descriptor above it is
// handed out while a lower one is free.
int open_stand_in() {
  int fd = ::open("/dev/null", O_RDWR);
  if (fd < 0) fd = ::open("/", O_RDONLY | O_DIRECTORY);
  return fd;
}

}  // namespace

void open_closed_standard_streams() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (is_open(fd)) continue;
    const int opened = open_stand_in();
    if (opened < 0) return;
    if (opened != fd) {
      // Only when something else took the free number meanwhile; put the stand-in in place.
      (void)::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace ulpurge::platform
