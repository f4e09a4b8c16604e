#include "platform/posix_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "platform/unique_fd.h"
#include "support/faults.h"
#include "support/folder_contents.h"
#include "support/scratch_folder.h"

namespace ulpurge::platform {
namespace {

namespace fs = std::filesystem;
using test_support::CurrentScratchFolder;
using test_support::Entry;
using test_support::fault_of;
using test_support::Kind;
using test_support::listing;
using test_support::read_file;
using test_support::ScratchFolderTest;
using test_support::write_file;
using Listing = std::map<std::string, std::string>;

// The whole of an open file, read the way the text files read it, a block at a time.
std::string read_all(File& file) {
  std::string bytes;
  std::array<char, 7> block{};
  while (const std::size_t count = file.read(static_cast<std::int64_t>(bytes.size()), block)) {
    bytes.append(block.data(), count);
  }
  return bytes;
}

enum class Op { lookup, rename, entries };

// What the listing says an entry is: "normal", "read-only" (by its mode) or
// "marked-read-only" (by its DOS attribute) for a normal file, else its kind.
std::string shown_kind(const ListedEntry& entry) {
  if (entry.normal) {
    return entry.marked_read_only ? "marked-read-only" : entry.read_only ? "read-only" : "normal";
  }
  switch (entry.kind) {
    case platform::EntryKind::file:
      return "file that is not normal";
    case platform::EntryKind::hidden:
      return "hidden";
    case platform::EntryKind::system:
      return "system";
    case platform::EntryKind::directory:
      return "directory";
    case platform::EntryKind::symbolic_link:
      return "link";
    case platform::EntryKind::fifo:
      return "fifo";
    case platform::EntryKind::other:
      break;
  }
  return "other";
}

struct Case {
  const char* label;
  std::vector<Entry> before;
  Op op;
  std::string name;
  std::string new_name;  // rename only
  std::string result;    // lookup and entries only
  int fault = 0;         // delete and rename: the fault expected, 0 for none
  Listing after{};  // delete and rename; a lookup or entries must leave the directory as it was
};

// gtest names a failing row by its label.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.label;
}

const std::string k_long_127(127, 'N');
const std::string k_long_128(128, 'N');

std::vector<Case> cases() {
  const Entry def{"UPLOADLG.DEF", Kind::file, "L"};
  const Entry work{"TEMPUP.$$D", Kind::file, "W"};
  return {
      // Existence lookup.
      {"LookupMissing", {def}, Op::lookup, "UPLOADLG.BAK", "", "", 0, {}},
      {"LookupNormal",
       {def, {"UPLOADLG.BAK", Kind::file, "B"}},
       Op::lookup,
       "UPLOADLG.BAK",
       "",
       "UPLOADLG.BAK",
       0,
       {}},
      {"LookupLowerCaseSearch",
       {{"UPLOADLG.BAK", Kind::file, "B"}},
       Op::lookup,
       "uploadlg.bak",
       "",
       "UPLOADLG.BAK",
       0,
       {}},
      {"LookupLowerCaseOnDisk",
       {{"uploadlg.bak", Kind::file, "B"}},
       Op::lookup,
       "UPLOADLG.BAK",
       "",
       "UPLOADLG.BAK",
       0,
       {}},
      {"LookupMixedCaseOnDisk",
       {{"UpLoadLg.Bak", Kind::file, "B"}},
       Op::lookup,
       "uploadlg.bak",
       "",
       "UPLOADLG.BAK",
       0,
       {}},
      {"LookupReadOnly",
       {{"UPLOADLG.BAK", Kind::read_only, "B"}},
       Op::lookup,
       "UPLOADLG.BAK",
       "",
       "UPLOADLG.BAK",
       0,
       {}},
      {"LookupDirectory",
       {{"UPLOADLG.BAK", Kind::dir, ""}},
       Op::lookup,
       "UPLOADLG.BAK",
       "",
       "",
       0,
       {}},
      {"LookupSymbolicLink",
       {def, {"UPLOADLG.BAK", Kind::link, "UPLOADLG.DEF"}},
       Op::lookup,
       "UPLOADLG.BAK",
       "",
       "",
       0,
       {}},
      {"LookupHidden",
       {{"UPLOADLG.BAK", Kind::hidden, "B"}},
       Op::lookup,
       "UPLOADLG.BAK",
       "",
       "",
       0,
       {}},
      {"LookupSystem",
       {{"UPLOADLG.BAK", Kind::system, "B"}},
       Op::lookup,
       "UPLOADLG.BAK",
       "",
       "",
       0,
       {}},
      {"LookupPassesOverExactDirectory",
       {{"UPLOADLG.BAK", Kind::dir, ""}, {"uploadlg.bak", Kind::file, "B"}},
       Op::lookup,
       "UPLOADLG.BAK",
       "",
       "UPLOADLG.BAK",
       0,
       {}},
      {"LookupWildcard",
       {{"UPLOADLG.BAK", Kind::file, "B"}},
       Op::lookup,
       "UPLOADLG.*",
       "",
       "",
       0,
       {}},

      // The one query the rotation's checks are made on: every entry of the three names in
      // any letter case, as listed, with its kind (shown_kind), in name order; nothing
      // changed.
      {"EntriesNoBackup",
       {def, work},
       Op::entries,
       "",
       "",
       "TEMPUP.$$D:normal UPLOADLG.DEF:normal"},
      {"EntriesNormalBackup",
       {def, work, {"UPLOADLG.BAK", Kind::file, "B"}},
       Op::entries,
       "",
       "",
       "TEMPUP.$$D:normal UPLOADLG.BAK:normal UPLOADLG.DEF:normal"},
      {"EntriesLowerCaseBoard",
       {{"uploadlg.def", Kind::file, "L"},
        {"uploadlg.bak", Kind::file, "B"},
        {"tempup.$$d", Kind::file, ""},
        {"OTHER.DEF", Kind::file, ""}},
       Op::entries,
       "",
       "",
       "tempup.$$d:normal uploadlg.bak:normal uploadlg.def:normal"},
      {"EntriesReadOnlyBackup",
       {def, work, {"UPLOADLG.BAK", Kind::read_only, "B"}},
       Op::entries,
       "",
       "",
       "TEMPUP.$$D:normal UPLOADLG.BAK:read-only UPLOADLG.DEF:normal"},
      {"EntriesReadOnlyAttributeBackup",
       {def, work, {"UPLOADLG.BAK", Kind::read_only_attribute, "B"}},
       Op::entries,
       "",
       "",
       "TEMPUP.$$D:normal UPLOADLG.BAK:marked-read-only UPLOADLG.DEF:normal"},
      {"EntriesDirectoryBackup",
       {def, work, {"UPLOADLG.BAK", Kind::dir, ""}},
       Op::entries,
       "",
       "",
       "TEMPUP.$$D:normal UPLOADLG.BAK:directory UPLOADLG.DEF:normal"},
      {"EntriesHiddenBesideNormalBackup",
       {def, work, {"UPLOADLG.BAK", Kind::file, "B"}, {"uploadlg.bak", Kind::hidden, "H"}},
       Op::entries,
       "",
       "",
       "TEMPUP.$$D:normal UPLOADLG.BAK:normal UPLOADLG.DEF:normal uploadlg.bak:hidden"},
      {"EntriesSystemBackup",
       {def, work, {"UPLOADLG.BAK", Kind::system, "B"}},
       Op::entries,
       "",
       "",
       "TEMPUP.$$D:normal UPLOADLG.BAK:system UPLOADLG.DEF:normal"},
      {"EntriesLinkBackup",
       {def, work, {"UPLOADLG.BAK", Kind::link, "UPLOADLG.DEF"}},
       Op::entries,
       "",
       "",
       "TEMPUP.$$D:normal UPLOADLG.BAK:link UPLOADLG.DEF:normal"},
      {"EntriesFifoBackup",
       {def, work, {"uploadlg.bak", Kind::fifo, ""}},
       Op::entries,
       "",
       "",
       "TEMPUP.$$D:normal UPLOADLG.DEF:normal uploadlg.bak:fifo"},
      {"EntriesSecondSpellingOfTheLog",
       {def, work, {"uploadlg.def", Kind::file, "l"}},
       Op::entries,
       "",
       "",
       "TEMPUP.$$D:normal UPLOADLG.DEF:normal uploadlg.def:normal"},
      {"EntriesNoWorkFile", {def}, Op::entries, "", "", "UPLOADLG.DEF:normal"},

      // Rename.
      {"RenameOldMissing", {}, Op::rename, "UPLOADLG.DEF", "UPLOADLG.BAK", "", 53, {}},
      {"RenameToFreeName",
       {def},
       Op::rename,
       "UPLOADLG.DEF",
       "UPLOADLG.BAK",
       "",
       0,
       {{"UPLOADLG.BAK", "file:L"}}},
      // Exactly the entry of that name: the rotation's checks found the spelling on disk.
      {"RenameOnlyThatSpelling",
       {{"uploadlg.def", Kind::file, "L"}},
       Op::rename,
       "UPLOADLG.DEF",
       "UPLOADLG.BAK",
       "",
       53,
       {{"uploadlg.def", "file:L"}}},
      {"RenameReadOnly",
       {{"UPLOADLG.DEF", Kind::read_only, "L"}},
       Op::rename,
       "UPLOADLG.DEF",
       "UPLOADLG.BAK",
       "",
       0,
       {{"UPLOADLG.BAK", "file:L"}}},
      {"RenameHiddenOld",
       {{"UPLOADLG.DEF", Kind::hidden, "L"}},
       Op::rename,
       "UPLOADLG.DEF",
       "UPLOADLG.BAK",
       "",
       0,
       {{"UPLOADLG.BAK", "file:L"}}},
      {"RenameDirectoryOld",
       {{"OLD", Kind::dir, ""}},
       Op::rename,
       "OLD",
       "NEW",
       "",
       0,
       {{"NEW", "dir"}}},
      {"RenameSymbolicLinkOld",
       {{"OLD", Kind::link, "ANYWHERE"}},
       Op::rename,
       "OLD",
       "NEW",
       "",
       0,
       {{"NEW", "link:ANYWHERE"}}},
      {"RenameNewTaken",
       {def, {"UPLOADLG.BAK", Kind::file, "B"}},
       Op::rename,
       "UPLOADLG.DEF",
       "UPLOADLG.BAK",
       "",
       58,
       {{"UPLOADLG.DEF", "file:L"}, {"UPLOADLG.BAK", "file:B"}}},
      {"RenameNewTakenByDirectory",
       {def, {"UPLOADLG.BAK", Kind::dir, ""}},
       Op::rename,
       "UPLOADLG.DEF",
       "UPLOADLG.BAK",
       "",
       58,
       {{"UPLOADLG.DEF", "file:L"}, {"UPLOADLG.BAK", "dir"}}},
      {"RenameNewTakenByHidden",
       {def, {"UPLOADLG.BAK", Kind::hidden, "B"}},
       Op::rename,
       "UPLOADLG.DEF",
       "UPLOADLG.BAK",
       "",
       58,
       {{"UPLOADLG.DEF", "file:L"}, {"UPLOADLG.BAK", "file:B"}}},
      {"RenameNewTakenByDanglingLink",
       {def, {"UPLOADLG.BAK", Kind::link, "NOWHERE"}},
       Op::rename,
       "UPLOADLG.DEF",
       "UPLOADLG.BAK",
       "",
       58,
       {{"UPLOADLG.DEF", "file:L"}, {"UPLOADLG.BAK", "link:NOWHERE"}}},
      {"RenameWildcardInNew",
       {def},
       Op::rename,
       "UPLOADLG.DEF",
       "UPLOADLG.*",
       "",
       64,
       {{"UPLOADLG.DEF", "file:L"}}},
      {"RenameWildcardInOld",
       {def},
       Op::rename,
       "UPLOADLG.?EF",
       "UPLOADLG.BAK",
       "",
       64,
       {{"UPLOADLG.DEF", "file:L"}}},
      // The names are tested before the old name is searched for.
      {"RenameBadNameBeforeMissingOld", {}, Op::rename, "NONE", "A*", "", 64, {}},
      {"RenameNew128Characters",
       {def},
       Op::rename,
       "UPLOADLG.DEF",
       k_long_128,
       "",
       64,
       {{"UPLOADLG.DEF", "file:L"}}},
      {"RenameNew127Characters",
       {def},
       Op::rename,
       "UPLOADLG.DEF",
       k_long_127,
       "",
       0,
       {{k_long_127, "file:L"}}},
      {"RenameOld128Characters",
       {{k_long_128, Kind::file, "L"}},
       Op::rename,
       k_long_128,
       "UPLOADLG.DEF",
       "",
       64,
       {{k_long_128, "file:L"}}},
      {"RenameIntoMissingDirectory",
       {def},
       Op::rename,
       "UPLOADLG.DEF",
       "NODIR/UPLOADLG.BAK",
       "",
       76,
       {{"UPLOADLG.DEF", "file:L"}}},
  };
}

class DirectoryOperation : public ::testing::TestWithParam<Case> {
 protected:
  CurrentScratchFolder scratch_;
  PosixFolder folder_;
};

TEST_P(DirectoryOperation, GivesItsResultAndLeavesTheDirectory) {
  const Case& c = GetParam();
  if (!test_support::build_folder(c.before)) {
    GTEST_SKIP() << "no extended attributes in " << scratch_.path();
  }
  Listing before = listing();

  int raised = 0;
  try {
    switch (c.op) {
      case Op::lookup:
        EXPECT_EQ(folder_.lookup(c.name), c.result);
        break;
      case Op::rename:
        folder_.rename(c.name, c.new_name);
        break;
      case Op::entries: {
        const std::string_view names[] = {"UPLOADLG.DEF", "UPLOADLG.BAK", "TEMPUP.$$D"};
        std::string shown;
        for (const ListedEntry& entry : folder_.entries_matching(names)) {
          if (!shown.empty()) shown += ' ';
          shown += entry.name + ":" + shown_kind(entry);
        }
        EXPECT_EQ(shown, c.result);
        break;
      }
    }
  } catch (const fault::Fault& f) {
    raised = f.number;
  }

  EXPECT_EQ(raised, c.fault);
  const bool looks_only = c.op == Op::lookup || c.op == Op::entries;
  EXPECT_EQ(listing(), looks_only ? before : c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, DirectoryOperation, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.label);
                         });

// A rename onto another file system is refused as such, and the old name keeps its file.
TEST(RenameFile, AcrossFileSystems) {
  CurrentScratchFolder scratch;
  const std::string elsewhere = "/dev/shm";
  struct stat here_st, there_st;
  ASSERT_EQ(stat(".", &here_st), 0);
  if (stat(elsewhere.c_str(), &there_st) != 0 || here_st.st_dev == there_st.st_dev) {
    GTEST_SKIP() << "no second file system beside " << scratch.path();
  }
  write_file("UPLOADLG.DEF", "L");
  const std::string target = elsewhere + "/ulpurge-" + std::to_string(getpid()) + ".BAK";

  int raised = 0;
  try {
    PosixFolder().rename("UPLOADLG.DEF", target);
  } catch (const fault::Fault& f) {
    raised = f.number;
  }
  bool moved = access(target.c_str(), F_OK) == 0;
  if (moved) std::remove(target.c_str());

  EXPECT_EQ(raised, fault::k_fault_rename_across_disks);
  EXPECT_FALSE(moved);
  EXPECT_EQ(listing(), (Listing{{"UPLOADLG.DEF", "file:L"}}));
}

class PosixFolderTest : public ScratchFolderTest {
 protected:
  PosixFolder folder_;
};

TEST_F(PosixFolderTest, OpenForInputRefusesWhatIsNoPlainFile) {
  EXPECT_EQ(fault_of([&] { folder_.open_input("MISSING.DEF"); }), fault::k_fault_file_not_found);
  fs::create_directory("ADIR");
  EXPECT_EQ(fault_of([&] { folder_.open_input("ADIR"); }), fault::k_fault_access_error);
  // A FIFO nobody writes to is refused at once instead of holding the run.
  ASSERT_EQ(mkfifo("AFIFO", 0644), 0);
  EXPECT_EQ(fault_of([&] { folder_.open_input("AFIFO"); }), fault::k_fault_access_error);
}

// Each refusal says what the call did, to which entry as the folder spells it, and why: the
// system's error, or the program's own rule. The reason line a sysop reads is made from it.
TEST_F(PosixFolderTest, ARefusalSaysWhatItDidToWhichEntryAndWhy) {
  using fault::Act;
  using fault::Refusal;
  write_file("uploadlg.def", "log\r\n");
  write_file("UPLOADLG.BAK", "backup\r\n");
  write_file("READONLY.$$D", "keep\r\n", 0440);
  write_file("VICTIM", "precious\r\n");
  fs::create_hard_link("VICTIM", "LINKED.$$D");
  fs::create_directory("TEMPUP.$$D");
  write_file("LOCKED.$$D", "another run's\r\n");
  const auto held = folder_.open_output("LOCKED.$$D");
  ASSERT_EQ(held->lock(), LockResult::taken);
  struct Case {
    const char* what;
    std::function<void()> call;
    fault::Reason reason;
  };
  const Case cases[] = {
      {"a missing file opened",
       [&] { folder_.open_input("MISSING.DEF"); },
       {Act::open, "MISSING.DEF", {}, ENOENT}},
      {"a directory opened for output",
       [&] { folder_.open_output("TEMPUP.$$D"); },
       {Act::open, "TEMPUP.$$D", {}, EISDIR}},
      {"a read-only work file",
       [&] { folder_.open_output("READONLY.$$D"); },
       {Act::open, "READONLY.$$D", {}, 0, Refusal::read_only}},
      {"a work file with a second name",
       [&] { folder_.open_output("LINKED.$$D"); },
       {Act::open, "LINKED.$$D", {}, 0, Refusal::second_name}},
      {"a rename onto a taken name, in the folder's spelling",
       [&] { folder_.rename("UPLOADLG.BAK", "uploadlg.def"); },
       {Act::rename, "UPLOADLG.BAK", "uploadlg.def", EEXIST}},
      {"a work file that another run holds locked",
       [&] { folder_.open_output("LOCKED.$$D"); },
       {Act::open, "LOCKED.$$D", {}, 0, Refusal::in_use}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no fault";
    } catch (const fault::Fault& fault) {
      EXPECT_EQ(fault.reason.act, c.reason.act);
      EXPECT_EQ(fault.reason.name, c.reason.name);
      EXPECT_EQ(fault.reason.to, c.reason.to);
      EXPECT_EQ(fault.reason.error, c.reason.error);
      EXPECT_EQ(fault.reason.refusal, c.reason.refusal);
    }
  }
  // A failed read names the file it read.
  const auto log = folder_.open_input("UPLOADLG.DEF");
  try {
    char byte = 0;
    log->read(-1, std::span<char>(&byte, 1));
    ADD_FAILURE() << "no fault";
  } catch (const fault::Fault& fault) {
    EXPECT_EQ(fault.reason.act, Act::read);
    EXPECT_EQ(fault.reason.name, "uploadlg.def");
    EXPECT_EQ(fault.reason.error, EINVAL);
  }
}

// The change check's size query: the recorded length of the normal file that lookup names, a
// read-only, lower-case or long one included, at once and never through a symbolic link; an
// entry that lookup passes over is passed over here too.
TEST_F(PosixFolderTest, TheSizeQueryGivesTheRecordedLengthOfTheNormalFileLookupNames) {
  write_file("uploadlg.bak", "backup\r\n", 0440);
  EXPECT_EQ(folder_.size_of("UPLOADLG.BAK"), 8);
  write_file("LONG.BAK", "");
  ASSERT_EQ(::truncate("LONG.BAK", 3LL << 30), 0);
  EXPECT_EQ(folder_.size_of("LONG.BAK"), 3LL << 30);
  EXPECT_EQ(fault_of([&] { folder_.size_of("MISSING.BAK"); }), fault::k_fault_file_not_found);
  fs::create_directory("ADIR");
  EXPECT_EQ(fault_of([&] { folder_.size_of("ADIR"); }), fault::k_fault_file_not_found);
  ASSERT_EQ(mkfifo("AFIFO", 0644), 0);
  EXPECT_EQ(fault_of([&] { folder_.size_of("AFIFO"); }), fault::k_fault_file_not_found);
  fs::create_symlink("uploadlg.bak", "LINK.BAK");
  EXPECT_EQ(fault_of([&] { folder_.size_of("LINK.BAK"); }), fault::k_fault_file_not_found);
  // Listed before the normal file, and passed over.
  fs::create_directory("UPLOADLG.BAK");
  EXPECT_EQ(folder_.size_of("UPLOADLG.BAK"), 8);
}

TEST_F(PosixFolderTest, ReadOnlyAndLowerCaseLogsOpenForInput) {
  write_file("uploadlg.def", "lower\r\n");
  write_file("UPLOADLG.BAK", "backup\r\n", 0440);
  const auto log = folder_.open_input("UPLOADLG.DEF");
  const auto backup = folder_.open_input("UPLOADLG.BAK");
  EXPECT_EQ(read_all(*log), "lower\r\n");
  EXPECT_EQ(read_all(*backup), "backup\r\n");
  EXPECT_EQ(log->size(), 7);
}

TEST_F(PosixFolderTest, OpenForOutputUsesALowerCaseWorkFileAndCreatesUpperCase) {
  write_file("tempup.$$d", "old");
  {
    const auto work = folder_.open_output("TEMPUP.$$D");
    work->truncate();
    work->close();
  }
  EXPECT_EQ(read_file("tempup.$$d"), "");
  EXPECT_FALSE(fs::exists("TEMPUP.$$D") && !fs::equivalent("TEMPUP.$$D", "tempup.$$d"));

  fs::remove("tempup.$$d");
  folder_.open_output("TEMPUP.$$D")->close();
  EXPECT_TRUE(fs::is_regular_file("TEMPUP.$$D"));
}

TEST_F(PosixFolderTest, OpenForOutputRefusesAndLeavesEverythingUntouched) {
  const std::string work = "TEMPUP.$$D";
  struct Setup {
    const char* what;
    std::function<void()> make;
    std::function<void()> check;
  };
  const std::vector<Setup> setups = {
      {"read-only work file", [&] { write_file(work, "keep me\r\n", 0440); },
       [&] { EXPECT_EQ(read_file(work), "keep me\r\n"); }},
      {"directory of that name",
       [&] {
         fs::create_directory(work);
         write_file(work + "/inside", "x");
       },
       [&] { EXPECT_EQ(read_file(work + "/inside"), "x"); }},
      {"symbolic link to another file",
       [&] {
         write_file("VICTIM", "precious\r\n");
         fs::create_symlink("VICTIM", work);
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(work));
         EXPECT_EQ(read_file("VICTIM"), "precious\r\n");
       }},
      {"hard link to another file",
       [&] {
         write_file("VICTIM", "precious\r\n");
         fs::create_hard_link("VICTIM", work);
       },
       [&] {
         EXPECT_EQ(fs::hard_link_count("VICTIM"), 2u);
         EXPECT_EQ(read_file("VICTIM"), "precious\r\n");
       }},
      {"dangling symbolic link", [&] { fs::create_symlink("NOWHERE", work); },
       [&] {
         EXPECT_TRUE(fs::is_symlink(work));
         EXPECT_FALSE(fs::exists("NOWHERE"));
       }},
  };
  for (const Setup& setup : setups) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
    fs::remove("VICTIM", ignored);
    setup.make();
    EXPECT_EQ(fault_of([&] { folder_.open_output(work); }), fault::k_fault_access_error)
        << setup.what;
    setup.check();
    fs::permissions(work, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

TEST_F(PosixFolderTest, OpenForOutputRefusesAWorkFileMarkedReadOnly) {
  // The mark a DOS emulator or Samba keeps for the read-only attribute, mode bits untouched.
  const std::string work = "TEMPUP.$$D";
  write_file(work, "keep me\r\n");
  if (!test_support::set_dos_attrib(work, "0x21")) {
    GTEST_SKIP() << "no extended attributes on this file system";
  }
  EXPECT_EQ(fault_of([&] { folder_.open_output(work); }), fault::k_fault_access_error);
  EXPECT_EQ(read_file(work), "keep me\r\n");
}

// A gathered write on a full file: the file holds exactly the prefix the system took, and the
// write reports a full disk.
TEST_F(PosixFolderTest, AFullFileKeepsThePrefixTheSystemTook) {
  const std::string line(28, 'w');
  const std::string crlf = "\r\n";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &limit);
    int status = 0;
    try {
      const auto work = PosixFolder().open_output("TEMPUP.$$D");
      std::vector<Piece> pieces;
      for (int i = 0; i < 5; ++i) {
        pieces.push_back({line.data(), line.size()});
        pieces.push_back({crlf.data(), crlf.size()});
      }
      work->write(pieces);
    } catch (const fault::Fault& fault) {
      status = fault.number;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), fault::k_fault_disk_full);
  std::string written;
  for (int i = 0; i < 5; ++i) written += line + crlf;
  EXPECT_EQ(read_file("TEMPUP.$$D"), written.substr(0, 100));
}

// The work file's part in the rotation: it takes the log's mode and gives its own back through
// a second handle that outlives its close.
TEST_F(PosixFolderTest, AWorkFileTakesAModeAndGetsItsOwnBackAfterItsClose) {
  write_file("UPLOADLG.DEF", "L\r\n", 0640);
  write_file("TEMPUP.$$D", "", 0600);
  const auto log = folder_.open_input("UPLOADLG.DEF");
  const auto work = folder_.open_output("TEMPUP.$$D");
  work->adopt(log->permissions());
  EXPECT_EQ(test_support::permissions_of("TEMPUP.$$D").mode, 0640u);
  const auto kept = work->duplicate();
  ASSERT_NE(kept, nullptr);
  work->close();
  kept->put_mode(0600);
  EXPECT_EQ(test_support::permissions_of("TEMPUP.$$D").mode, 0600u);
}

// The folder's lock is on the directory itself: one holder at a time, nothing made in the
// folder for it, and free again once its holder is gone.
TEST_F(PosixFolderTest, TheFolderLockHasOneHolderAndMakesNoFile) {
  write_file("UPLOADLG.DEF", "L\r\n");
  const Listing before = listing();
  auto first = std::make_unique<PosixFolder>();
  PosixFolder second;
  EXPECT_EQ(first->try_lock(), LockResult::taken);
  EXPECT_EQ(second.try_lock(), LockResult::held_elsewhere);
  EXPECT_EQ(second.try_lock(), LockResult::held_elsewhere);
  EXPECT_EQ(listing(), before);
  first.reset();
  EXPECT_EQ(second.try_lock(), LockResult::taken);
}

// A name still stands for the file opened by it until another file is put in its place.
TEST_F(PosixFolderTest, AnOpenFileIsKnownByItsNameUntilTheNameIsGivenToAnother) {
  write_file("UPLOADLG.DEF", "L\r\n");
  const auto log = folder_.open_input("UPLOADLG.DEF");
  EXPECT_EQ(folder_.identity_of("UPLOADLG.DEF"), log->identity());
  EXPECT_EQ(folder_.identity_of("uploadlg.def"), std::nullopt);
  write_file("OTHER", "O\r\n");
  ASSERT_EQ(std::rename("OTHER", "UPLOADLG.DEF"), 0);
  ASSERT_TRUE(folder_.identity_of("UPLOADLG.DEF"));
  EXPECT_NE(folder_.identity_of("UPLOADLG.DEF"), log->identity());
}

// The work file and the log exchange names in one step: each open file then stands under the
// other's name. A missing name is refused like a rename's and changes nothing.
TEST_F(PosixFolderTest, TwoEntriesExchangeNamesInOneStep) {
  write_file("UPLOADLG.DEF", "old log\r\n");
  write_file("TEMPUP.$$D", "new log\r\n");
  const auto log = folder_.open_input("UPLOADLG.DEF");
  ASSERT_TRUE(folder_.exchange("TEMPUP.$$D", "UPLOADLG.DEF"))
      << "the scratch folder's file system cannot exchange names";
  EXPECT_EQ(read_file("UPLOADLG.DEF"), "new log\r\n");
  EXPECT_EQ(read_file("TEMPUP.$$D"), "old log\r\n");
  EXPECT_EQ(folder_.identity_of("TEMPUP.$$D"), log->identity());

  const Listing before = listing();
  EXPECT_EQ(fault_of([&] { folder_.exchange("MISSING", "UPLOADLG.DEF"); }),
            fault::k_fault_file_not_found);
  EXPECT_EQ(listing(), before);
}

// A replacing rename takes the new name in one step, whatever file had it, so the name never
// stands empty; a directory of that name is not replaced.
TEST_F(PosixFolderTest, AReplacingRenameTakesTheNameInOneStep) {
  write_file("UPLOADLG.BAK", "previous\r\n");
  write_file("TEMPUP.$$D", "purged\r\n");
  const auto work = folder_.open_input("TEMPUP.$$D");
  folder_.replace("TEMPUP.$$D", "UPLOADLG.BAK");
  EXPECT_EQ(listing(), (Listing{{"UPLOADLG.BAK", "file:purged\r\n"}}));
  EXPECT_EQ(folder_.identity_of("UPLOADLG.BAK"), work->identity());

  ASSERT_TRUE(std::filesystem::create_directory("DIR"));
  EXPECT_NE(fault_of([&] { folder_.replace("UPLOADLG.BAK", "DIR"); }), 0);
  EXPECT_EQ(fault_of([&] { folder_.replace("MISSING", "UPLOADLG.BAK"); }),
            fault::k_fault_file_not_found);
  EXPECT_TRUE(folder_.identity_of("UPLOADLG.BAK"));
}

// A symbolic link named as a log is not followed: it is refused before anything is read, so a
// run with more rights than the link's maker shows nothing of the file it points at. A new
// work file is readable by its owner only, whatever the umask lets through.
TEST_F(PosixFolderTest, ALinkIsNeverReadAndANewWorkFileIsTheOwnersOnly) {
  write_file("SECRET", "root only\r\n", 0600);
  std::filesystem::create_symlink("SECRET", "UPLOADLG.DEF");
  EXPECT_EQ(fault_of([&] { folder_.open_input("UPLOADLG.DEF"); }), fault::k_fault_access_error);

  const test_support::ScopedUmask open_umask(0);
  folder_.open_output("TEMPUP.$$D")->close();
  EXPECT_EQ(test_support::permissions_of("TEMPUP.$$D").mode, 0600u);
}

// A file's access control list is read entry by entry, and handed on whole to another file;
// a file with none beyond its mode has none.
TEST_F(PosixFolderTest, AnAccessControlListIsReadAndHandedOn) {
  write_file("UPLOADLG.DEF", "L\r\n", 0664);
  write_file("TEMPUP.$$D", "W\r\n", 0600);
  acl_t list = acl_from_text("u::rw-,u:1001:rw-,u:1002:r--,g::r--,g:2001:rw-,m::rw-,o::r--");
  ASSERT_NE(list, nullptr);
  const int set = acl_set_file("UPLOADLG.DEF", ACL_TYPE_ACCESS, list);
  acl_free(list);
  if (set != 0) GTEST_SKIP() << "no access control lists on this file system";

  const auto log = folder_.open_input("UPLOADLG.DEF");
  using Tag = AccessEntry::Tag;
  EXPECT_EQ(log->access_entries(), (std::vector<AccessEntry>{{Tag::owner, 0, true},
                                                             {Tag::user, 1001, true},
                                                             {Tag::user, 1002, false},
                                                             {Tag::owning_group, 0, false},
                                                             {Tag::group, 2001, true},
                                                             {Tag::mask, 0, true},
                                                             {Tag::other, 0, false}}));
  const auto work = folder_.open_output("TEMPUP.$$D");
  EXPECT_TRUE(work->access_entries().empty());
  EXPECT_EQ(work->access_list(), "");
  work->apply_access_list(log->access_list());
  EXPECT_EQ(work->access_entries(), log->access_entries());
}

// Once appending, each write goes to the file's end as it is then, after what another writer
// put there meanwhile; the handle counts only its own bytes. Its lock keeps a second open of
// the file out until it is closed.
TEST_F(PosixFolderTest, AnAppendingWorkFileWritesAtTheEndAndHoldsItsLock) {
  auto work = folder_.open_output("TEMPUP.$$D");
  EXPECT_EQ(work->lock(), LockResult::taken);
  const std::string first = "kept\r\n";
  const std::string late = "late\r\n";
  work->write(std::array{Piece{first.data(), first.size()}});
  work->append_only();
  EXPECT_EQ(fault_of([&] { folder_.open_output("TEMPUP.$$D"); }), fault::k_fault_file_in_use)
      << "a work file that another run writes was not left to it";
  std::ofstream("TEMPUP.$$D", std::ios::binary | std::ios::app) << "board\r\n";
  work->write(std::array{Piece{late.data(), late.size()}});
  EXPECT_EQ(read_file("TEMPUP.$$D"), "kept\r\nboard\r\nlate\r\n");
  EXPECT_EQ(work->written(), static_cast<std::int64_t>(first.size() + late.size()));
  work->close();
  work.reset();
  EXPECT_EQ(folder_.open_output("TEMPUP.$$D")->lock(), LockResult::taken);
}

// A work file that an earlier run left, or that somebody planted and holds open, is removed,
// and the run writes into a new file of that spelling that only it has opened: what it writes
// never shows through the planted file's descriptor, and nothing written through that
// descriptor reaches the new file.
TEST_F(PosixFolderTest, OpenForOutputWritesANewFileThatNobodyElseHolds) {
  write_file("tempup.$$d", "planted\r\n", 0666);
  const UniqueFd planted(::open("tempup.$$d", O_RDWR | O_CLOEXEC));
  ASSERT_GE(planted.get(), 0);
  struct stat before {};
  ASSERT_EQ(::fstat(planted.get(), &before), 0);

  const auto work = folder_.open_output("TEMPUP.$$D");
  const std::string kept = "kept\r\n";
  work->write(std::array{Piece{kept.data(), kept.size()}});
  EXPECT_NE(work->identity(), (FileIdentity{before.st_dev, before.st_ino}));
  EXPECT_EQ(test_support::permissions_of("tempup.$$d").mode, 0600u);
  EXPECT_FALSE(fs::exists("TEMPUP.$$D") && !fs::equivalent("TEMPUP.$$D", "tempup.$$d"));

  char seen[64] = {};
  EXPECT_EQ(::pread(planted.get(), seen, sizeof seen, 0), 9) << "the planted file changed";
  EXPECT_EQ(std::string(seen, 9), "planted\r\n");
  ASSERT_EQ(::pwrite(planted.get(), "evil\r\n", 6, 0), 6);
  EXPECT_EQ(read_file("tempup.$$d"), kept);
}

// Another user's work file in a folder with the sticky bit cannot be removed by a run that is
// not its owner's: it is refused before anything is written, naming the owner.
TEST_F(PosixFolderTest, AnotherUsersWorkFileInAStickyFolderIsRefusedNamingItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant a file of another user";
  fs::create_directory("board");
  ASSERT_EQ(::chmod("board", 01777), 0);
  write_file("board/TEMPUP.$$D", "root's\r\n", 0666);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As nobody, a user with no right to another's file.
    if (::chdir("board") != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    try {
      PosixFolder().open_output("TEMPUP.$$D");
      _exit(11);
    } catch (const fault::Fault& fault) {
      const bool reason_right = fault.reason.act == fault::Act::remove &&
                                fault.reason.name == "TEMPUP.$$D" && fault.reason.error == 0 &&
                                fault.reason.refusal == fault::Refusal::owned_by_another &&
                                fault.reason.owner == "root";
      _exit(fault.number != fault::k_fault_access_error ? 12 : reason_right ? 0 : 13);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: could not become nobody; 11: no fault; 12: another fault; 13: another reason";
  EXPECT_EQ(read_file("board/TEMPUP.$$D"), "root's\r\n");
}

namespace {

// Sets a file's inode flags for as long as it lives, and takes them off again, so that the
// scratch folder can go.
class ScopedInodeFlags {
 public:
  ScopedInodeFlags(const char* path, int flags)
      : fd_(::open(path, O_RDONLY | O_CLOEXEC)), flags_(flags) {
    int had = 0;
    set_ = fd_.get() >= 0 && ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &had) == 0 &&
           (had |= flags_, ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &had) == 0);
  }
  ~ScopedInodeFlags() {
    int had = 0;
    if (set_ && ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &had) == 0) {
      had &= ~flags_;
      ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &had);
    }
  }
  ScopedInodeFlags(const ScopedInodeFlags&) = delete;
  ScopedInodeFlags& operator=(const ScopedInodeFlags&) = delete;
  bool set() const { return set_; }

 private:
  UniqueFd fd_;
  int flags_;
  bool set_ = false;
};

}  // namespace

// The listing says what the file system's flags keep a normal file from: no rename or removal
// can touch an immutable or an append-only file.
TEST_F(PosixFolderTest, TheListingSaysWhatTheFileSystemsFlagsKeepAFileFrom) {
  write_file("UPLOADLG.DEF", "L\r\n");
  write_file("UPLOADLG.BAK", "B\r\n");
  write_file("TEMPUP.$$D", "W\r\n");
  const ScopedInodeFlags immutable("UPLOADLG.DEF", FS_IMMUTABLE_FL);
  const ScopedInodeFlags append_only("UPLOADLG.BAK", FS_APPEND_FL);
  if (!immutable.set() || !append_only.set()) {
    GTEST_SKIP() << "cannot set inode flags here (needs root and a file system that keeps them)";
  }
  const std::string_view names[] = {"UPLOADLG.DEF", "UPLOADLG.BAK", "TEMPUP.$$D"};
  std::map<std::string, Unchangeable> seen;
  for (const ListedEntry& entry : folder_.entries_matching(names)) {
    seen[entry.name] = entry.unchangeable;
  }
  EXPECT_EQ(seen, (std::map<std::string, Unchangeable>{{"TEMPUP.$$D", Unchangeable::no},
                                                       {"UPLOADLG.BAK", Unchangeable::append_only},
                                                       {"UPLOADLG.DEF", Unchangeable::immutable}}));
  // A work file left so is not removed, and the refusal says why.
  const ScopedInodeFlags kept_work("TEMPUP.$$D", FS_IMMUTABLE_FL);
  ASSERT_TRUE(kept_work.set());
  try {
    folder_.open_output("TEMPUP.$$D");
    ADD_FAILURE() << "no fault";
  } catch (const fault::Fault& fault) {
    EXPECT_EQ(fault.number, fault::k_fault_access_error);
    EXPECT_EQ(fault.reason.act, fault::Act::remove);
    EXPECT_EQ(fault.reason.refusal, fault::Refusal::immutable);
  }
  EXPECT_EQ(read_file("TEMPUP.$$D"), "W\r\n");
}

// The user attributes of one file handed to another: the DOS attributes and the rest of the
// user namespace go, the program's own stay with the file they were set on, and what the
// other file had of its own besides them is taken off.
TEST_F(PosixFolderTest, UserAttributesAreHandedOnButTheProgramsOwn) {
  write_file("UPLOADLG.DEF", "L\r\n");
  write_file("OTHER.$$D", "W\r\n");
  const auto set = [](const char* path, const char* name, std::string_view value) {
    return ::setxattr(path, name, value.data(), value.size(), 0) == 0;
  };
  if (!set("UPLOADLG.DEF", "user.DOSATTRIB", "0x20")) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  ASSERT_TRUE(set("UPLOADLG.DEF", "user.board", std::string("b\0inary", 7)));
  ASSERT_TRUE(set("UPLOADLG.DEF", "user.ulpurge.record", "the log's"));
  ASSERT_TRUE(set("OTHER.$$D", "user.stale", "s"));
  ASSERT_TRUE(set("OTHER.$$D", "user.ulpurge.record", "the work file's"));
  const auto sorted = [](std::vector<UserAttribute> list) {
    std::sort(list.begin(), list.end(),
              [](const UserAttribute& a, const UserAttribute& b) { return a.name < b.name; });
    return list;
  };
  const auto log = folder_.open_input("UPLOADLG.DEF");
  const std::vector<UserAttribute> carried = sorted(log->user_attributes());
  EXPECT_EQ(carried, (std::vector<UserAttribute>{{"user.DOSATTRIB", "0x20"},
                                                 {"user.board", std::string("b\0inary", 7)}}));

  const auto other = folder_.open_input("OTHER.$$D");
  other->apply_user_attributes(carried);
  EXPECT_EQ(sorted(other->user_attributes()), carried);
  char own[64] = {};
  const ssize_t length = ::getxattr("OTHER.$$D", "user.ulpurge.record", own, sizeof own);
  EXPECT_EQ(std::string(own, length > 0 ? static_cast<std::size_t>(length) : 0), "the work file's");
}

}  // namespace
}  // namespace ulpurge::platform
