#include "platform/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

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

bool write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = EIO;  // nothing taken and no reason given
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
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

bool write_standard_output(std::string_view text) noexcept {
  return write_all(STDOUT_FILENO, text);
}

bool write_standard_error(std::string_view text) noexcept {
  return write_all(STDERR_FILENO, text);
}

int close_standard_output() noexcept {
  if (::close(STDOUT_FILENO) == 0) return 0;
  // On Linux the descriptor is closed even then; the data's fate is unknown, not refused.
  return errno == EINTR ? 0 : errno;
}

bool standard_output_is_terminal() noexcept {
  return ::isatty(STDOUT_FILENO) == 1;
}

bool standard_output_and_error_are_one_terminal() noexcept {
  if (::isatty(STDOUT_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return false;
  struct stat out {};
  struct stat err {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_rdev == err.st_rdev;
}

}  // namespace ulpurge::platform
