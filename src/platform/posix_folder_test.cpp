#include "platform/posix_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "log/directory_test_support.h"

namespace ulpurge::platform {
namespace {

using log::testing::listing;
using log::testing::ScratchDirectory;
using Listing = std::map<std::string, std::string>;

using log::testing::Entry;
using log::testing::Kind;

enum class Op { lookup, remove, rename };

struct Case {
  const char* label;
  std::vector<Entry> before;
  Op op;
  std::string name;
  std::string new_name;  // rename only
  std::string result;    // lookup only
  int fault = 0;         // delete and rename: the fault expected, 0 for none
  Listing after;         // delete and rename; a lookup must leave the directory as it was
};

// gtest names a failing row by its label.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.label;
}

const std::string k_long_127(127, 'N');
const std::string k_long_128(128, 'N');

std::vector<Case> cases() {
  const Entry def{"UPLOADLG.DEF", Kind::file, "L"};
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

      // Delete.
      {"DeleteMissing",
       {def},
       Op::remove,
       "UPLOADLG.BAK",
       "",
       "",
       53,
       {{"UPLOADLG.DEF", "file:L"}}},
      {"DeleteNormal",
       {def, {"UPLOADLG.BAK", Kind::file, "B"}},
       Op::remove,
       "UPLOADLG.BAK",
       "",
       "",
       0,
       {{"UPLOADLG.DEF", "file:L"}}},
      {"DeleteReadOnlyMode",
       {{"UPLOADLG.BAK", Kind::read_only, "B"}},
       Op::remove,
       "UPLOADLG.BAK",
       "",
       "",
       75,
       {{"UPLOADLG.BAK", "file:B"}}},
      {"DeleteReadOnlyAttribute",
       {{"UPLOADLG.BAK", Kind::read_only_attribute, "B"}},
       Op::remove,
       "UPLOADLG.BAK",
       "",
       "",
       75,
       {{"UPLOADLG.BAK", "file:B"}}},
      {"DeleteDirectory",
       {{"UPLOADLG.BAK", Kind::dir, ""}},
       Op::remove,
       "UPLOADLG.BAK",
       "",
       "",
       53,
       {{"UPLOADLG.BAK", "dir"}}},
      {"DeleteSymbolicLink",
       {def, {"UPLOADLG.BAK", Kind::link, "UPLOADLG.DEF"}},
       Op::remove,
       "UPLOADLG.BAK",
       "",
       "",
       53,
       {{"UPLOADLG.DEF", "file:L"}, {"UPLOADLG.BAK", "link:UPLOADLG.DEF"}}},
      {"DeleteHidden",
       {{"UPLOADLG.BAK", Kind::hidden, "B"}},
       Op::remove,
       "UPLOADLG.BAK",
       "",
       "",
       53,
       {{"UPLOADLG.BAK", "file:B"}}},
      {"DeleteLowerCaseOnDisk",
       {def, {"uploadlg.bak", Kind::file, "B"}},
       Op::remove,
       "UPLOADLG.BAK",
       "",
       "",
       0,
       {{"UPLOADLG.DEF", "file:L"}}},
      {"DeleteEveryCaseOfTheName",
       {{"UPLOADLG.BAK", Kind::file, "B"}, {"uploadlg.bak", Kind::file, "b"}},
       Op::remove,
       "UPLOADLG.BAK",
       "",
       "",
       0,
       {}},
      {"DeleteWildcard",
       {{"UPLOADLG.BAK", Kind::file, "B"}},
       Op::remove,
       "*.BAK",
       "",
       "",
       53,
       {{"UPLOADLG.BAK", "file:B"}}},
      {"DeleteInMissingDirectory", {}, Op::remove, "NODIR/UPLOADLG.BAK", "", "", 76, {}},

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
      {"RenameOldLowerCaseOnDisk",
       {{"uploadlg.def", Kind::file, "L"}},
       Op::rename,
       "UPLOADLG.DEF",
       "UPLOADLG.BAK",
       "",
       0,
       {{"UPLOADLG.BAK", "file:L"}}},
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
      {"RenameNewTakenInOtherCase",
       {def, {"uploadlg.bak", Kind::file, "B"}},
       Op::rename,
       "UPLOADLG.DEF",
       "UPLOADLG.BAK",
       "",
       58,
       {{"UPLOADLG.DEF", "file:L"}, {"uploadlg.bak", "file:B"}}},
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
  ScratchDirectory scratch_;
  PosixFolder folder_;
};

TEST_P(DirectoryOperation, GivesItsResultAndLeavesTheDirectory) {
  const Case& c = GetParam();
  if (!log::testing::build_directory(c.before))
    GTEST_SKIP() << "no extended attributes in " << scratch_.path();
  Listing before = listing();

  int raised = 0;
  try {
    switch (c.op) {
      case Op::lookup:
        EXPECT_EQ(folder_.lookup(c.name), c.result);
        break;
      case Op::remove:
        folder_.delete_file(c.name);
        break;
      case Op::rename:
        folder_.rename(c.name, c.new_name);
        break;
    }
  } catch (const fault::Fault& f) {
    raised = f.number;
  }

  EXPECT_EQ(raised, c.fault);
  EXPECT_EQ(listing(), c.op == Op::lookup ? before : c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, DirectoryOperation, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.label);
                         });

// A rename onto another file system is refused as such, and the old name keeps its file.
TEST(RenameFile, AcrossFileSystems) {
  ScratchDirectory scratch;
  const std::string elsewhere = "/dev/shm";
  struct stat here_st, there_st;
  ASSERT_EQ(stat(".", &here_st), 0);
  if (stat(elsewhere.c_str(), &there_st) != 0 || here_st.st_dev == there_st.st_dev) {
    GTEST_SKIP() << "no second file system beside " << scratch.path();
  }
  log::testing::write_file("UPLOADLG.DEF", "L");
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

}  // namespace
}  // namespace ulpurge::platform
