#include "platform/signals.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ulpurge::platform {
namespace {

struct sigaction current(int sig) {
  struct sigaction action {};
  sigaction(sig, nullptr, &action);
  return action;
}

TEST(SignalHandlers, InterruptBecomesABreakRequestTakenOnce) {
  SignalHandlers handlers;
  EXPECT_FALSE(SignalHandlers::take_break_request());
  raise(SIGINT);
  EXPECT_TRUE(SignalHandlers::take_break_request());
  EXPECT_FALSE(SignalHandlers::take_break_request());
}

TEST(SignalHandlers, RemoveLeavesNoHandlerOfOurs) {
  const auto before_int = current(SIGINT).sa_handler;
  const auto before_term = current(SIGTERM).sa_handler;
  {
    SignalHandlers handlers;
    EXPECT_NE(current(SIGINT).sa_handler, before_int);
    EXPECT_EQ(current(SIGXFSZ).sa_handler, SIG_IGN);
    EXPECT_EQ(current(SIGPIPE).sa_handler, SIG_IGN);
    handlers.remove();
    EXPECT_EQ(current(SIGINT).sa_handler, before_int);
    EXPECT_EQ(current(SIGTERM).sa_handler, before_term);
  }
  EXPECT_EQ(current(SIGINT).sa_handler, before_int);
}

// A pseudo-terminal with echo on, and the modes a run keeps on it.
class SignalsOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave, &saved), 0);
    ASSERT_TRUE(saved.c_lflag & ECHO);
    quiet = saved;
    quiet.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
  }
  void TearDown() override {
    close(master);
    close(slave);
  }
  bool echo_on() const {
    termios now{};
    EXPECT_EQ(tcgetattr(slave, &now), 0);
    return (now.c_lflag & ECHO) != 0;
  }
  // What the child wrote to the terminal so far.
  std::string shown() const {
    char bytes[128] = {};
    const ssize_t n = read(master, bytes, sizeof bytes);
    return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : std::string();
  }

  int master = -1;
  int slave = -1;
  termios saved{};
  termios quiet{};
};

TEST_F(SignalsOnATerminal, TerminationPutsTheTerminalBackAndDiesOfTheSignal) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SignalHandlers handlers;
    SignalHandlers::arm_terminal_restore({slave, saved, quiet});
    tcsetattr(slave, TCSANOW, &quiet);
    raise(SIGTERM);
    _exit(3);  // not reached when the signal ends the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(echo_on());
  EXPECT_NE(shown().find("\x1b[?25h"), std::string::npos);
}

TEST_F(SignalsOnATerminal, TheStopKeyHandsTheTerminalBackUntilTheRunContinues) {
  int continued[2];
  ASSERT_EQ(pipe(continued), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A group of its own under this process, so that the stop is not discarded as it would be
    // in a group that no shell controls.
    setpgid(0, 0);
    SignalHandlers handlers;
    SignalHandlers::arm_terminal_restore({slave, saved, quiet});
    tcsetattr(slave, TCSANOW, &quiet);
    raise(SIGTSTP);
    [[maybe_unused]] const ssize_t n = write(continued[1], "c", 1);
    pause();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(echo_on());

  kill(child, SIGCONT);
  char byte = 0;
  ASSERT_EQ(read(continued[0], &byte, 1), 1);
  EXPECT_FALSE(echo_on());
  // The cursor shown while stopped, and hidden again when the run continues.
  const std::string bytes = shown();
  const auto shown_at = bytes.find("\x1b[?25h");
  const auto hidden_at = bytes.find("\x1b[?25l");
  ASSERT_NE(hidden_at, std::string::npos) << bytes;
  EXPECT_LT(shown_at, hidden_at) << bytes;

  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  close(continued[0]);
  close(continued[1]);
}

}  // namespace
}  // namespace ulpurge::platform
