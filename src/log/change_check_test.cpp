#include "log/change_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "log/preview.h"
#include "log/run_files.h"
#include "platform/posix_folder.h"
#include "support/fake_folder.h"
#include "support/faults.h"
#include "support/folder_contents.h"
#include "support/scratch_folder.h"

namespace ulpurge::log {
namespace {

using test_support::CurrentScratchFolder;
using test_support::Entry;
using test_support::FakeFolder;
using test_support::fault_of;
using test_support::Kind;
using test_support::listing;

// Which backup logs count, and which sizes compare equal: the run and the preview decide
// alike, on real files, and neither changes the folder.
struct ChangeCase {
  const char* label;
  std::vector<Entry> before;
  Change result;
};

// gtest names a failing row by its label.
void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.label;
}

std::vector<ChangeCase> change_cases() {
  const std::int64_t k_2_24 = 16'777'216;
  const std::int64_t k_3_gib = 3LL << 30;
  return {
      {"NoBackup", {{"UPLOADLG.DEF", Kind::file, "L"}}, Change::some},
      {"EqualSizesDifferentContent",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"UPLOADLG.BAK", Kind::file, "XYZ"}},
       Change::none},
      {"BothEmpty",
       {{"UPLOADLG.DEF", Kind::file, ""}, {"UPLOADLG.BAK", Kind::file, ""}},
       Change::none},
      {"DifferentSizes",
       {{"UPLOADLG.DEF", Kind::file, "ABCD"}, {"UPLOADLG.BAK", Kind::file, "ABC"}},
       Change::some},
      {"ReadOnlyBackupEqual",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"UPLOADLG.BAK", Kind::read_only, "XYZ"}},
       Change::none},
      {"LowerCaseBackupEqual",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"uploadlg.bak", Kind::file, "XYZ"}},
       Change::none},
      // One byte apart just past 2^24, where a single-precision size can no longer tell them
      // apart, and again past 2^31.
      {"OneByteApartPast16MiB",
       {{"UPLOADLG.DEF", Kind::file, "", k_2_24 + 1}, {"UPLOADLG.BAK", Kind::file, "", k_2_24}},
       Change::some},
      {"EqualPast16MiB",
       {{"UPLOADLG.DEF", Kind::file, "", k_2_24 + 1}, {"UPLOADLG.BAK", Kind::file, "", k_2_24 + 1}},
       Change::none},
      {"OneByteApartPast2GiB",
       {{"UPLOADLG.DEF", Kind::file, "", k_3_gib}, {"UPLOADLG.BAK", Kind::file, "", k_3_gib + 1}},
       Change::some},
      {"HiddenBackup",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"UPLOADLG.BAK", Kind::hidden, "XYZ"}},
       Change::some},
      {"SystemBackup",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"UPLOADLG.BAK", Kind::system, "XYZ"}},
       Change::some},
      {"DirectoryBackup",
       {{"UPLOADLG.DEF", Kind::file, ""}, {"UPLOADLG.BAK", Kind::dir, ""}},
       Change::some},
      {"SymbolicLinkBackup",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"UPLOADLG.BAK", Kind::link, "UPLOADLG.DEF"}},
       Change::some},
  };
}

// An entry of each kind that lookup passes over, spelled exactly as the backup log and so
// listed first, beside a normal backup log of another spelling: the sizes compared are the
// normal file's, whichever of the two has the log's size.
std::vector<ChangeCase> passed_over_cases() {
  struct Odd {
    const char* label;
    Kind kind;
    const char* content;  // the bytes, or a link's target
  };
  const Odd odd[] = {
      {"Hidden", Kind::hidden, "XYZ"}, {"System", Kind::system, "XYZ"},
      {"Directory", Kind::dir, ""},    {"SymbolicLink", Kind::link, "UPLOADLG.DEF"},
      {"Fifo", Kind::fifo, ""},
  };
  std::vector<ChangeCase> cases;
  for (const Odd& o : odd) {
    // The normal backup has the log's size; the odd entry's differs or has none.
    cases.push_back({o.label,
                     {{"UPLOADLG.DEF", Kind::file, "ABCD"},
                      {"UPLOADLG.BAK", o.kind, o.content},
                      {"uploadlg.bak", Kind::file, "WXYZ"}},
                     Change::none});
  }
  // The odd entry has the log's size and the normal backup's differs.
  cases.push_back({"HiddenOfTheLogsSize",
                   {{"UPLOADLG.DEF", Kind::file, "ABC"},
                    {"UPLOADLG.BAK", Kind::hidden, "XYZ"},
                    {"uploadlg.bak", Kind::file, "WXYZ"}},
                   Change::some});
  return cases;
}

class ChangeCheck : public ::testing::TestWithParam<ChangeCase> {
 protected:
  CurrentScratchFolder scratch_;
  platform::PosixFolder folder_;
};

TEST_P(ChangeCheck, TheRunAndThePreviewCompareTheSizesOfNormalBackupLogsExactly) {
  const ChangeCase& c = GetParam();
  if (!test_support::build_folder(c.before)) GTEST_SKIP() << "no extended attributes";
  const auto before = listing();

  RunFiles files(folder_);
  files.open_upload_log();
  EXPECT_EQ(change_check(folder_, files.upload_log()->file()), c.result);
  files.close_all();

  const Preview preview = preview_purge(folder_, "JOHN", [](std::string_view) {});
  // A long log here is a hole, one overlong line, which the preview's pass meets after.
  EXPECT_TRUE(preview.stop == PreviewStop::none || preview.stop == PreviewStop::pass);
  EXPECT_EQ(preview.unchanged, c.result == Change::none);
  EXPECT_EQ(listing(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, ChangeCheck, ::testing::ValuesIn(change_cases()),
                         [](const auto& info) { return std::string(info.param.label); });
INSTANTIATE_TEST_SUITE_P(BesideANormalBackup, ChangeCheck, ::testing::ValuesIn(passed_over_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

// The calls that name the backup log.
std::vector<std::string> backup_calls(const FakeFolder& folder) {
  std::vector<std::string> found;
  for (const std::string& call : folder.calls()) {
    if (call.find("UPLOADLG.BAK") != std::string::npos) found.push_back(call);
  }
  return found;
}

// The backup log is asked its size only: it is never opened for reading nor read, by the run or
// by the preview, and the upload log's size is taken first.
TEST(ChangeCheck, TakesTheBackupLogsSizeWithoutReadingIt) {
  const std::vector<std::string> looked_at = {"lookup UPLOADLG.BAK", "size_of UPLOADLG.BAK"};
  for (const bool equal : {true, false}) {
    SCOPED_TRACE(equal ? "equal sizes" : "different sizes");
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", "01-01-90 FILE1.ZIP JOHN\r\n");
    folder.add_file("UPLOADLG.BAK", equal ? "01-01-90 FILE1.ZIP MARY\r\n" : "older\r\n");
    RunFiles files(folder);
    files.open_upload_log();
    folder.forget_calls();
    EXPECT_EQ(change_check(folder, files.upload_log()->file()),
              equal ? Change::none : Change::some);
    EXPECT_EQ(folder.calls(), (std::vector<std::string>{"lookup UPLOADLG.BAK", "size UPLOADLG.DEF",
                                                        "size_of UPLOADLG.BAK"}));
    files.close_all();

    folder.forget_calls();
    EXPECT_EQ(preview_purge(folder, "JOHN", [](std::string_view) {}).unchanged, equal);
    EXPECT_EQ(backup_calls(folder), looked_at);
  }
}

// A refused size is the run's fault, raised as the system refused it.
TEST(ChangeCheck, ARefusedSizeRaisesItsFault) {
  FakeFolder folder;
  folder.add_file("UPLOADLG.DEF", "ABC");
  folder.add_file("UPLOADLG.BAK", "ABC");
  folder.fail("size_of UPLOADLG.BAK", fault::k_fault_file_in_use);
  RunFiles files(folder);
  files.open_upload_log();
  EXPECT_EQ(fault_of([&] { change_check(folder, files.upload_log()->file()); }),
            fault::k_fault_file_in_use);
  files.close_all();
}

}  // namespace
}  // namespace ulpurge::log
