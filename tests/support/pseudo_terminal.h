#pragma once
// A pseudo-terminal for the tests that need a real terminal device: both sides open, as a shell
// would have them, with the window size asked for. What reaches the terminal is read from the
// master side through wait_for_bytes, never read once and assumed to be there.

#include <gtest/gtest.h>
#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace ulpurge::test_support {

class PseudoTerminal {
 public:
  // 0 by 0 is a terminal that reports no size. Throws std::system_error when none can be had.
  explicit PseudoTerminal(unsigned short cols = 80, unsigned short rows = 25);

  int master() const { return master_.get(); }
  int slave() const { return slave_.get(); }
  // The device of the slave side, for a program that opens the terminal by its name.
  const std::string& name() const { return name_; }
  // The terminal's modes now; a failure to read them fails the test.
  termios modes() const;

  // Everything written to the terminal side since the last look. A mark written to the
  // terminal after it arrives last, so waiting for the mark waits for all of it.
  std::string shown();
  // Whether typed bytes are waiting to be read on the terminal side, within `timeout_ms`.
  bool input_waiting(int timeout_ms) const;
  // Closes this process's slave side: once the other holders of it are gone too, the master
  // reads what is left and then the end.
  void close_slave() { slave_.reset(); }
  // Closes the master side: a writer on the slave side that waits for a reader gets an error.
  void close_master() { master_.reset(); }

 private:
  platform::UniqueFd master_;
  platform::UniqueFd slave_;
  std::string name_;
};

// The fixture: a 100 x 40 pseudo-terminal for each test, and its modes at the start.
class PseudoTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { open_pty(100, 40); }
  // A new terminal in place of the one open.
  void open_pty(unsigned short cols, unsigned short rows);

  tcflag_t lflag() const { return terminal_->modes().c_lflag; }
  bool echo_on() const { return (lflag() & ECHO) != 0; }
  std::string shown() { return terminal_->shown(); }
  bool slave_readable(int timeout_ms) const { return terminal_->input_waiting(timeout_ms); }
  void close_slave() {
    terminal_->close_slave();
    slave = -1;
  }
  void close_master() {
    terminal_->close_master();
    master = -1;
  }

  // The terminal's two sides, closed with the fixture.
  int master = -1;
  int slave = -1;
  const char* name = nullptr;
  termios original{};

 private:
  std::optional<PseudoTerminal> terminal_;
};

}  // namespace ulpurge::test_support
