#include "platform/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "support/pseudo_terminal.h"
#include "support/wait_for_bytes.h"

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

TEST(SignalHandlers, EveryHandlerIsInPlaceForTheRunAndGoneAfterIt) {
  struct Case {
    int signal;
    bool own;             // a handler of the program's own
    void (*during)(int);  // otherwise
  };
  static const Case k_cases[] = {
      {SIGINT, true, nullptr},
      {SIGTERM, true, nullptr},
      {SIGHUP, true, nullptr},
      {SIGQUIT, true, nullptr},
      {SIGTSTP, true, nullptr},
      {SIGCONT, true, nullptr},
      {SIGUSR1, true, nullptr},
      {SIGALRM, true, nullptr},
      {SIGSEGV, true, nullptr},
      {SIGABRT, true, nullptr},
      {SIGSYS, true, nullptr},
      {SIGRTMIN, true, nullptr},
      {SIGRTMAX, true, nullptr},
      {SIGXFSZ, false, SIG_IGN},
      {SIGPIPE, false, SIG_IGN},
      // At its default even when the parent ignored it: the background stops on it.
      {SIGTTOU, false, SIG_DFL},
  };
  signal(SIGTTOU, SIG_IGN);
  std::vector<void (*)(int)> before;
  for (const auto& c : k_cases) before.push_back(current(c.signal).sa_handler);
  {
    SignalHandlers handlers;
    handlers.arm_for_terminal();
    for (const auto& c : k_cases) {
      const auto during = current(c.signal).sa_handler;
      if (!c.own) {
        EXPECT_EQ(during, c.during) << "signal " << c.signal;
      } else {
        EXPECT_NE(during, SIG_DFL) << "signal " << c.signal;
        EXPECT_NE(during, SIG_IGN) << "signal " << c.signal;
      }
    }
    handlers.remove();
    for (std::size_t i = 0; i < std::size(k_cases); ++i) {
      EXPECT_EQ(current(k_cases[i].signal).sa_handler, before[i]) << "signal " << k_cases[i].signal;
    }
  }
  EXPECT_EQ(current(SIGINT).sa_handler, before[0]);
  EXPECT_EQ(current(SIGTTOU).sa_handler, SIG_IGN) << "not put back as it was";
  signal(SIGTTOU, SIG_DFL);
}

// A run with no terminal has nothing to put back: the signals that would end it, and the stop
// key, keep the actions they had (their defaults end or stop it just the same), and only the
// break, the file-size limit and a closed standard error get the run's own.
TEST(SignalHandlers, WithoutATerminalOnlyTheBreakAndTheIgnoredSignalsAreTheRunsOwn) {
  struct Case {
    int signal;
    bool own;
  };
  static const Case k_cases[] = {
      {SIGINT, true},   {SIGXFSZ, true},  {SIGPIPE, true},   {SIGTERM, false},
      {SIGHUP, false},  {SIGQUIT, false}, {SIGTSTP, false},  {SIGCONT, false},
      {SIGUSR1, false}, {SIGSEGV, false}, {SIGRTMIN, false}, {SIGRTMAX, false},
  };
  std::vector<void (*)(int)> before;
  for (const auto& c : k_cases) before.push_back(current(c.signal).sa_handler);
  SignalHandlers handlers;
  for (std::size_t i = 0; i < std::size(k_cases); ++i) {
    const auto during = current(k_cases[i].signal).sa_handler;
    EXPECT_EQ(during != before[i], k_cases[i].own) << "signal " << k_cases[i].signal;
  }
  handlers.remove();
  for (std::size_t i = 0; i < std::size(k_cases); ++i) {
    EXPECT_EQ(current(k_cases[i].signal).sa_handler, before[i]) << "signal " << k_cases[i].signal;
  }
}

// A pseudo-terminal with echo on, and the modes a run keeps on it.
class SignalsOnATerminal : public test_support::PseudoTerminalTest {
 protected:
  void SetUp() override {
    PseudoTerminalTest::SetUp();
    ASSERT_TRUE(original.c_lflag & ECHO);
    quiet = original;
    quiet.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
  }

  termios quiet{};
  termios terminal_modes() const {
    termios now{};
    EXPECT_EQ(tcgetattr(slave, &now), 0);
    return now;
  }
};

// Every signal whose default action ends the process, sent by another process (the fault
// signals too): the terminal is put back, then the process dies of that very signal.
TEST_F(SignalsOnATerminal, EveryTerminatingSignalPutsTheTerminalBackAndDiesOfIt) {
  std::vector<int> signals;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (ends_by_terminating_handler(sig)) signals.push_back(sig);
  }
  for (const int sig : {SIGHUP,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,   SIGALRM,  SIGVTALRM,
                        SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT, SIGILL,   SIGTRAP,
                        SIGABRT, SIGBUS,  SIGFPE,  SIGSEGV, SIGSYS,    SIGRTMIN, SIGRTMAX}) {
    EXPECT_TRUE(ends_by_terminating_handler(sig)) << sig;
  }
  for (const int sig : {SIGINT, SIGPIPE, SIGXFSZ, SIGKILL, SIGCHLD, SIGTSTP, SIGWINCH}) {
    EXPECT_FALSE(ends_by_terminating_handler(sig)) << sig;
  }
  for (const int sig : signals) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const struct rlimit no_core {};
      setrlimit(RLIMIT_CORE, &no_core);
      SignalHandlers handlers;
      auto session = TerminalSession::open("xterm", name);
      if (!session) _exit(2);
      handlers.arm_for_terminal();
      session->prepare();
      [[maybe_unused]] const ssize_t n = write(ready[1], "r", 1);
      for (;;) pause();
    }
    close(ready[1]);
    pollfd prepared{ready[0], POLLIN, 0};
    const bool is_ready = poll(&prepared, 1, 5000) == 1;
    close(ready[0]);
    EXPECT_TRUE(is_ready);
    EXPECT_FALSE(echo_on()) << "the run's modes were not applied";
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(echo_on());
    // The terminal's own colours, autowrap and the cursor back.
    std::string bytes;
    EXPECT_TRUE(test_support::wait_for_bytes(master, bytes, "\x1b[0m\x1b[?7h\x1b[?25h")) << bytes;
  }
}

// Kills and reaps a forked child however the test ends, so a failing test leaves nothing behind.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// Waits up to five seconds for the child to stop; false when it does not.
bool wait_until_stopped(pid_t child) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    const pid_t got = waitpid(child, &status, WUNTRACED | WNOHANG);
    if (got == child) return WIFSTOPPED(status);
    if (got < 0) return false;
    usleep(10'000);
  }
  return false;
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
    auto session = TerminalSession::open("xterm", name);
    if (!session) _exit(2);
    handlers.arm_for_terminal();
    session->prepare();
    raise(SIGTSTP);
    // Continued: the screen is to be drawn again, once.
    const bool repaint = SignalHandlers::take_repaint_request();
    const bool once = !SignalHandlers::take_repaint_request();
    [[maybe_unused]] const ssize_t n = write(continued[1], repaint && once ? "r" : "-", 1);
    pause();
    _exit(0);
  }
  const ChildGuard guard{child};
  close(continued[1]);
  ASSERT_TRUE(wait_until_stopped(child)) << "the stop key did not stop the run";
  EXPECT_TRUE(echo_on());

  // The shell's own modes while the run is stopped: those are the ones taken back.
  termios shell = terminal_modes();
  shell.c_lflag &= ~ECHOCTL;
  shell.c_oflag &= ~ONLCR;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &shell), 0);
  kill(child, SIGCONT);
  pollfd ready{continued[0], POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1) << "the run did not continue";
  char byte = 0;
  ASSERT_EQ(read(continued[0], &byte, 1), 1);
  close(continued[0]);
  EXPECT_EQ(byte, 'r') << "no repaint asked for once after continuing";
  EXPECT_FALSE(echo_on());
  EXPECT_EQ(terminal_modes().c_lflag & ECHOCTL, 0u) << "the modes taken before the stop came back";
  EXPECT_EQ(terminal_modes().c_oflag & ONLCR, 0u) << "the modes taken before the stop came back";
  // The cursor shown while stopped, and hidden again when the run continues. (The start
  // sequence of the prepared session before them may be gone: output not yet sent when the
  // run stops is discarded.)
  std::string bytes;
  const std::string expected = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?25l\x1b[?7l";
  ASSERT_TRUE(test_support::wait_for_bytes(master, bytes, expected)) << bytes;
  EXPECT_TRUE(bytes.ends_with(expected)) << bytes;
}

}  // namespace
}  // namespace ulpurge::platform
