#include "platform/host_probe.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/scratch_folder.h"

namespace ulpurge::platform {
namespace {

namespace fs = std::filesystem;

// The system's figures under a scratch root, as /proc and /sys lay them out.
void write_files(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) {
    const fs::path path = root / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
}

std::string status(long long user, int threads) {
  return "Name:\tboard\nUid:\t" + std::to_string(user) + "\t0\t0\t0\nThreads:\t" +
         std::to_string(threads) + "\n";
}

TEST(HostProbe, TheThreadLimitThatWouldRefuseTwoMoreThreadsIsNamed) {
  const long long me = ::getuid();
  const long long other = me + 1;
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    long long processes_limit;
    ThreadLimit limit;
  };
  // 100 tasks in the whole system; the user has 48 of them in two processes.
  const std::map<std::string, std::string> base = {
      {"proc/loadavg", "0.10 0.20 0.30 2/100 4242\n"},
      {"proc/sys/kernel/threads-max", "1000\n"},
      {"proc/self/cgroup", "0::/\n"},
      {"proc/1/status", status(me, 40)},
      {"proc/2/status", status(me, 8)},
      {"proc/3/status", status(other, 52)},
  };
  const auto with = [&](std::map<std::string, std::string> changes) {
    std::map<std::string, std::string> files = base;
    for (auto& [name, text] : changes) files[name] = std::move(text);
    return files;
  };
  const Case cases[] = {
      {"no limit near", base, -1, ThreadLimit::none},
      {"the system's threads full", with({{"proc/sys/kernel/threads-max", "101\n"}}), -1,
       ThreadLimit::system_threads},
      {"the system's threads just enough", with({{"proc/sys/kernel/threads-max", "102\n"}}), -1,
       ThreadLimit::none},
      {"the user's processes full", base, 49, ThreadLimit::user_processes},
      {"the user's processes just enough", base, 50, ThreadLimit::none},
      {"the whole system under the user's limit", base, 102, ThreadLimit::none},
      {"a group above the process's full",
       with({{"proc/self/cgroup", "0::/board/run\n"},
             {"sys/fs/cgroup/board/run/pids.max", "max\n"},
             {"sys/fs/cgroup/board/run/pids.current", "3\n"},
             {"sys/fs/cgroup/board/pids.max", "10\n"},
             {"sys/fs/cgroup/board/pids.current", "9\n"}}),
       -1, ThreadLimit::control_group},
      {"the process's own group with room",
       with({{"proc/self/cgroup", "0::/board\n"},
             {"sys/fs/cgroup/board/pids.max", "10\n"},
             {"sys/fs/cgroup/board/pids.current", "8\n"}}),
       -1, ThreadLimit::none},
      {"a pids hierarchy of its own, full",
       with({{"proc/self/cgroup", "4:memory:/x\n3:pids:/board\n0::/\n"},
             {"sys/fs/cgroup/pids/board/pids.max", "5\n"},
             {"sys/fs/cgroup/pids/board/pids.current", "4\n"}}),
       -1, ThreadLimit::control_group},
      {"another controller's limit is not the tasks'",
       with({{"proc/self/cgroup", "4:memory:/board\n0::/\n"},
             {"sys/fs/cgroup/memory/board/pids.max", "1\n"},
             {"sys/fs/cgroup/memory/board/pids.current", "1\n"}}),
       -1, ThreadLimit::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::ScratchFolder root("probe");
    write_files(root.path(), c.files);
    EXPECT_EQ(thread_limit(k_most_threads, root.path().string(), c.processes_limit), c.limit);
  }
}

// The process's own limit on the user's processes, read as the system keeps it: a user with
// one process and a limit of two cannot have two threads more. Root is not held to it.
TEST(HostProbe, AUserAtTheLimitOnProcessesIsFoundWithoutStartingAThread) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit two { 2, 2 };
    if (::setrlimit(RLIMIT_NPROC, &two) != 0) ::_exit(10);
    const bool root_passes = thread_limit() == ThreadLimit::none;
    const auto user = static_cast<uid_t>(90'000 + ::getpid() % 5'000);
    if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(11);
    const bool user_refused = thread_limit() == ThreadLimit::user_processes;
    ::_exit(root_passes && user_refused ? 0 : 1);
  }
  int result = 0;
  ASSERT_EQ(::waitpid(child, &result, 0), child);
  ASSERT_TRUE(WIFEXITED(result));
  EXPECT_EQ(WEXITSTATUS(result), 0);
}

// The memory is asked of the limits the run will meet: a data limit a little above what the
// process holds lets a small reservation through and refuses a large one.
TEST(HostProbe, MemoryIsAskedOfTheDataLimit) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long long data_kib = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmData:")) data_kib = std::stoll(line.substr(7));
    }
    if (data_kib < 0) ::_exit(10);
    const rlim_t limit = static_cast<rlim_t>(data_kib + 4096) << 10;
    const struct rlimit data { limit, limit };
    if (::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(11);
    const bool small = memory_available(256 << 10);
    const bool large = memory_available(std::size_t{64} << 20);
    ::_exit(small && !large ? 0 : 1);
  }
  int result = 0;
  ASSERT_EQ(::waitpid(child, &result, 0), child);
  ASSERT_TRUE(WIFEXITED(result));
  EXPECT_EQ(WEXITSTATUS(result), 0);
}

}  // namespace
}  // namespace ulpurge::platform
