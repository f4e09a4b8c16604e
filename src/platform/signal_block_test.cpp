#include "platform/signal_block.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace ulpurge::platform {
namespace {

// In a child of its own, since the signals sent would end the test program: each signal sent
// to itself while the block lives must wait, pending, and the first of them must end it once
// the block is gone. What the child found goes to the pipe, a letter a signal: 'p' pending,
// 'd' delivered or lost. The signals of a fault, sent by kill, wait like the others.
TEST(SignalBlock, SignalsFromOutsideWaitUntilTheBlockEnds) {
  const int sent[] = {SIGTERM,   SIGHUP,  SIGINT, SIGQUIT, SIGTSTP,  SIGTTOU, SIGUSR1, SIGALRM,
                      SIGABRT,   SIGBUS,  SIGFPE, SIGILL,  SIGSEGV,  SIGSYS,  SIGTRAP, SIGXCPU,
                      SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGRTMIN, SIGRTMAX};
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    std::string report;
    {
      const SignalBlock block;
      for (const int sig : sent) ::kill(::getpid(), sig);
      sigset_t pending{};
      sigpending(&pending);
      for (const int sig : sent) report += sigismember(&pending, sig) == 1 ? 'p' : 'd';
      if (::write(ends[1], report.data(), report.size()) < 0) ::_exit(3);
    }
    ::_exit(0);  // only when no held signal came in after the block
  }
  ::close(ends[1]);
  std::string report(32, '\0');
  const ssize_t got = ::read(ends[0], report.data(), report.size());
  ::close(ends[0]);
  report.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(report, std::string(std::size(sent), 'p'));
  ASSERT_TRUE(WIFSIGNALED(status)) << "the held signals never came in";
  // Which of the pending signals the kernel hands over first is its own choice; each of them
  // ends the process.
  EXPECT_NE(WTERMSIG(status), 0);
}

// A fault of the program's own code inside the block still ends the process by its signal: the
// system lets it through rather than leave the process stuck on the faulting instruction.
TEST(SignalBlock, AFaultInsideTheBlockStillEndsTheProcess) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
  GTEST_SKIP() << "the sanitizers take the fault over themselves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
  GTEST_SKIP() << "the sanitizers take the fault over themselves";
#endif
#endif
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const SignalBlock block;
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

}  // namespace
}  // namespace ulpurge::platform
