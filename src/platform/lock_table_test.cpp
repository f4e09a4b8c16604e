#include "platform/lock_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unique_fd.h"
#include "support/scratch_folder.h"

namespace ulpurge::platform {
namespace {

TEST(LockTable, NamesTheHolderOfTheFilesFlockOnly) {
  const LockedFile folder{0x08, 0x02, 1234};
  struct Case {
    const char* what;
    std::string table;
    std::optional<ProcessId> holder;
  };
  const Case cases[] = {
      {"the holder", "1: FLOCK  ADVISORY  WRITE 4242 08:02:1234 0 EOF\n", 4242},
      {"among other files' locks",
       "1: POSIX  ADVISORY  WRITE 17 08:02:1234 0 EOF\n"
       "2: FLOCK  ADVISORY  WRITE 99 08:02:12345 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 98 08:12:1234 0 EOF\n"
       "4: OFDLCK ADVISORY  WRITE -1 08:02:1234 0 EOF\n"
       "5: FLOCK  ADVISORY  WRITE 4242 08:02:1234 0 EOF\n"
       "6: LEASE  ACTIVE    READ  77 08:02:1234 0 EOF\n",
       4242},
      {"a waiting request is not the holder",
       "1: FLOCK  ADVISORY  WRITE 4242 08:02:1234 0 EOF\n"
       "1: -> FLOCK  ADVISORY  WRITE 5151 08:02:1234 0 EOF\n",
       4242},
      {"only a waiting request", "1: -> FLOCK  ADVISORY  WRITE 5151 08:02:1234 0 EOF\n",
       std::nullopt},
      {"hexadecimal device numbers", "7: FLOCK ADVISORY WRITE 31 fd:1a:77 0 EOF", std::nullopt},
      {"a holder in another process namespace", "1: FLOCK  ADVISORY  WRITE 0 08:02:1234 0 EOF\n",
       std::nullopt},
      {"a line cut short", "1: FLOCK  ADVISORY  WRITE 4242\n", std::nullopt},
      {"a mangled process id", "1: FLOCK  ADVISORY  WRITE 42x 08:02:1234 0 EOF\n", std::nullopt},
      {"an empty table", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flock_holder(c.table, folder), c.holder) << c.what;
  }
  EXPECT_EQ(flock_holder("7: FLOCK ADVISORY WRITE 31 fd:1a:77 0 EOF", {0xfd, 0x1a, 77}), 31);
}

// A comm entry holds the command name and a line end.
TEST(LockTable, TheCommandNameIsTheCommEntrysFirstLine) {
  EXPECT_EQ(command_name("ulpurge\n"), "ulpurge");
  EXPECT_EQ(command_name("flock"), "flock");
  EXPECT_EQ(command_name(""), "");
}

// On the system itself: a lock this process takes on the folder is named as its own, with the
// command name the system gives this process.
TEST(LockTable, TheSystemNamesThisProcessAsTheFoldersHolder) {
  const test_support::ScratchFolder scratch{"ulpurge-locks"};
  const UniqueFd folder(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  const UniqueFd before(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(before.get(), 0);
  ASSERT_EQ(::fchdir(folder.get()), 0);
  EXPECT_EQ(current_folder_lock_holder(), std::nullopt);
  ASSERT_EQ(::flock(folder.get(), LOCK_EX | LOCK_NB), 0);
  const std::optional<LockHolder> holder = current_folder_lock_holder();
  ASSERT_EQ(::fchdir(before.get()), 0);
  if (::access("/proc/locks", R_OK) != 0) GTEST_SKIP() << "no lock table on this system";
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->process, ::getpid());
  // The name the system gives the test program: at most 15 bytes of its file's name.
  EXPECT_EQ(holder->command, std::string(program_invocation_short_name).substr(0, 15));
}

}  // namespace
}  // namespace ulpurge::platform
