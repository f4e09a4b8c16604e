#include "platform/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ulpurge::platform {
namespace {

// In a child: closes `closed`, fills the gaps, then opens a file and reports through the exit
// status whether every standard descriptor is /dev/null or the pipe it was, and the new file
// took a number above 2. Bit n set: descriptor n is wrong.
int gaps_filled(const std::vector<int>& closed) {
  const pid_t child = fork();
  if (child == 0) {
    for (int fd : closed) ::close(fd);
    open_closed_standard_streams();
    int wrong = 0;
    struct stat null_st {};
    ::stat("/dev/null", &null_st);
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        wrong |= 1 << fd;
        continue;
      }
      const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      if (was_closed && st.st_rdev != null_st.st_rdev) wrong |= 1 << fd;
    }
    const int file = ::open("/proc/self/status", O_RDONLY);
    if (file <= 2) wrong |= 1 << 3;
    _exit(wrong);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0xFF;
}

// Standard output and error put on `out` and `err` in a child, which answers through its exit
// status.
bool one_terminal_in_child(int out, int err) {
  const pid_t child = fork();
  if (child == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    _exit(standard_output_and_error_are_one_terminal() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

int open_terminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  return master;
}

int slave_of(int master) {
  return ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

TEST(StandardStreams, OneTerminalOnlyWhenBothAreTheSameTerminal) {
  const int master = open_terminal();
  const int other_master = open_terminal();
  ASSERT_GE(master, 0);
  ASSERT_GE(other_master, 0);
  const int terminal = slave_of(master);
  const int again = slave_of(master);  // the same terminal, opened twice
  const int other = slave_of(other_master);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  ASSERT_GE(terminal, 0);
  ASSERT_GE(again, 0);
  ASSERT_GE(other, 0);
  struct Case {
    const char* label;
    int out;
    int err;
    bool one;
  };
  const Case cases[] = {
      {"one descriptor for both", terminal, terminal, true},
      {"the same terminal opened twice", terminal, again, true},
      {"two terminals", terminal, other, false},
      {"a terminal and /dev/null", terminal, null, false},
      {"/dev/null and a terminal", null, terminal, false},
      {"one pipe for both", pipe_ends[1], pipe_ends[1], false},
  };
  for (const Case& c : cases) EXPECT_EQ(one_terminal_in_child(c.out, c.err), c.one) << c.label;
  for (const int fd :
       {master, other_master, terminal, again, other, null, pipe_ends[0], pipe_ends[1]}) {
    ::close(fd);
  }
}

TEST(StandardStreams, EveryClosedOneIsOpenedOnDevNullAndNoFileTakesItsNumber) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {2}, {1, 2}, {0, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    std::string shown;
    for (int fd : closed) shown += std::to_string(fd) + " ";
    EXPECT_EQ(gaps_filled(closed), 0) << "closed: " << shown;
  }
}

}  // namespace
}  // namespace ulpurge::platform
