/*
 * Opens a terminal pair of a given size and keeps both sides in owning descriptors. The fixture
 * copies the descriptors, the name and the starting modes out for its tests.
 */
#include "support/pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "support/wait_for_bytes.h"

namespace ulpurge::test_support {

PseudoTerminal::PseudoTerminal(unsigned short cols, unsigned short rows) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  int master = -1;
  int slave = -1;
  char name[PATH_MAX] = {};
  if (::openpty(&master, &slave, name, nullptr, &size) != 0) {
    throw std::system_error(errno, std::generic_category(), "openpty");
  }
  master_.reset(master);
  slave_.reset(slave);
  name_ = name;
}

termios PseudoTerminal::modes() const {
  termios now{};
  EXPECT_EQ(::tcgetattr(slave(), &now), 0) << "the terminal's modes";
  return now;
}

std::string PseudoTerminal::shown() {
  constexpr std::string_view k_mark = "#";
  EXPECT_EQ(::write(slave(), k_mark.data(), k_mark.size()), 1);
  std::string bytes;
  EXPECT_TRUE(wait_for_bytes(master(), bytes, k_mark)) << bytes;
  // A wait that failed may leave bytes without the mark; they are then returned whole.
  if (bytes.ends_with(k_mark)) bytes.resize(bytes.size() - k_mark.size());
  return bytes;
}

bool PseudoTerminal::input_waiting(int timeout_ms) const {
  pollfd p{slave(), POLLIN, 0};
  // While the terminal is in canonical mode, typed bytes count as waiting only once their line is
  // complete.
  return ::poll(&p, 1, timeout_ms) > 0;
}

void PseudoTerminalTest::open_pty(unsigned short cols, unsigned short rows) {
  terminal_.reset();
  terminal_.emplace(cols, rows);
  master = terminal_->master();
  slave = terminal_->slave();
  // Points into the string terminal_ owns, so it is stale once the terminal is replaced.
  name = terminal_->name().c_str();
  original = terminal_->modes();
}

}  // namespace ulpurge::test_support
