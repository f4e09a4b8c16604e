/*
 * Builds a pipe whose read end alone is non-blocking, so draining returns at once while a writer
 * still waits when it is full.
 */
#include "support/terminal_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ulpurge::test_support {

Pipe::Pipe(std::size_t capacity) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2";
    return;
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
  if (capacity > 0) {
    const int size = ::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(capacity));
    // The kernel may round the size up, so more than `capacity` passes.
    EXPECT_GE(size, static_cast<int>(capacity)) << "the pipe cannot hold " << capacity << " bytes";
  }
}

std::string Pipe::drain() {
  std::string out;
  char buf[4096];
  ssize_t n;
  // Ends on an empty pipe (-1) or on closed writers (0).
  while ((n = ::read(read_end.get(), buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string cup(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

}  // namespace ulpurge::test_support
