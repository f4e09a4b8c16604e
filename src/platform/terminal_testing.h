#pragma once
// Test helpers for the displays: a pipe that stands in for the terminal device, the clocks
// that set a display's deadline, and the cursor position sequence a terminal display sends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/tick_clock.h"

namespace ulpurge::platform::terminal_testing {

// A pipe standing in for the terminal; everything written so far can be read back at once.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
    read_end = fds[0];
    write_end = fds[1];
    ::fcntl(read_end, F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  std::string drain() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_end, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

// A clock that has ticked whenever it is read: whatever a display gathers is due at the next
// look, so it writes after every change.
class EveryLookATick final : public TickClock {
 public:
  std::uint64_t ticks() override { return next_++; }
  void wait_for_change() override { ++next_; }

 private:
  std::uint64_t next_ = 0;
};

// A clock that moves only when the test moves it.
class HeldClock final : public TickClock {
 public:
  std::uint64_t now = 0;
  std::uint64_t ticks() override { return now; }
  void wait_for_change() override { ++now; }
};

inline std::string cup(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

}  // namespace ulpurge::platform::terminal_testing
