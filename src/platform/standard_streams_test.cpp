#include "platform/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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
