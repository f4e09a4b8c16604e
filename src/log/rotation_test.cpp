#include "log/rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "log/purge.h"
#include "platform/posix_folder.h"
#include "support/fake_folder.h"
#include "support/folder_contents.h"
#include "support/scratch_folder.h"

namespace ulpurge::log {
namespace {

using test_support::CurrentScratchFolder;
using test_support::Entry;
using test_support::FakeFolder;
using test_support::Kind;
using test_support::listing;
using test_support::permissions_of;
using test_support::write_file;
using Listing = std::map<std::string, std::string>;

// Writes `lines` to the open work file as they stand, each with CR LF.
void write_lines(platform::File& work, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const std::string bytes = line + "\r\n";
    const platform::Piece piece{bytes.data(), bytes.size()};
    work.write({&piece, 1});
  }
}

// A run that has reached the rotation: the upload log open, read to its end, and the work file
// open with the kept lines written to it.
class RotationFixture : public ::testing::Test {
 protected:
  ~RotationFixture() override { files_.close_all(); }

  // Opens the upload log and writes `kept` into the work file, one line each.
  void start_run(const std::vector<std::string>& kept) {
    files_.open_upload_log();
    while (!files_.upload_log()->at_end()) files_.upload_log()->read_line();
    files_.open_work_file();
    write_lines(*files_.work_file(), kept);
  }

  // The fault number rotate() raised, 0 for none; the parts it announced go to `steps_`.
  int rotate_and_catch() {
    try {
      rotate(files_, folder_, {"JOHN", [this] { ++found_; }},
             [this](int substep) { steps_.push_back(substep); });
    } catch (const fault::Fault& fault) {
      return fault.number;
    }
    return 0;
  }

  CurrentScratchFolder scratch_;
  platform::PosixFolder folder_;
  RunFiles files_{folder_};
  std::vector<int> steps_;
  int found_ = 0;
};

struct RotationCase {
  const char* label;
  std::vector<Entry> before;  // the work file is made by the run itself
  int fault;
  Listing after;
  std::vector<int> steps;
};

// gtest names a failing row by its label.
void PrintTo(const RotationCase& c, std::ostream* out) {
  *out << c.label;
}

std::vector<RotationCase> rotation_cases() {
  const Entry log{"UPLOADLG.DEF", Kind::file, "L\r\n"};
  const Listing untouched_with_backup_dir = {
      {"UPLOADLG.DEF", "file:L\r\n"}, {"UPLOADLG.BAK", "dir"}, {"TEMPUP.$$D", "file:W\r\n"}};
  const Listing untouched_with_backup = {
      {"UPLOADLG.DEF", "file:L\r\n"}, {"UPLOADLG.BAK", "file:B"}, {"TEMPUP.$$D", "file:W\r\n"}};
  // The rotation's parts as they are announced: every one, and those up to a failed check.
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6};
  const std::vector<int> no_delete = {0, 1, 2, 3, 5, 6};
  const std::vector<int> refused = {0, 1};
  return {
      {"NoBackup",
       {log},
       0,
       {{"UPLOADLG.DEF", "file:W\r\n"}, {"UPLOADLG.BAK", "file:L\r\n"}},
       no_delete},
      {"WritableBackupReplaced",
       {log, {"UPLOADLG.BAK", Kind::file, "B"}},
       0,
       {{"UPLOADLG.DEF", "file:W\r\n"}, {"UPLOADLG.BAK", "file:L\r\n"}},
       all},
      {"ReadOnlyBackup",
       {log, {"UPLOADLG.BAK", Kind::read_only, "B"}},
       75,
       untouched_with_backup,
       refused},
      {"ReadOnlyAttributeBackup",
       {log, {"UPLOADLG.BAK", Kind::read_only_attribute, "B"}},
       75,
       untouched_with_backup,
       refused},
      {"DirectoryBackup",
       {log, {"UPLOADLG.BAK", Kind::dir, ""}},
       58,
       untouched_with_backup_dir,
       refused},
      {"HiddenBackup",
       {log, {"UPLOADLG.BAK", Kind::hidden, "B"}},
       58,
       untouched_with_backup,
       refused},
      {"SymbolicLinkBackup",
       {log, {"OTHER", Kind::file, "O"}, {"UPLOADLG.BAK", Kind::link, "OTHER"}},
       58,
       {{"UPLOADLG.DEF", "file:L\r\n"},
        {"OTHER", "file:O"},
        {"UPLOADLG.BAK", "link:OTHER"},
        {"TEMPUP.$$D", "file:W\r\n"}},
       refused},
      // A normal backup log with a directory or a hidden file of its name in another case
      // beside it: the old backup log is not deleted when the rename after it cannot be done.
      {"NormalBackupAndLowerCaseDirectory",
       {log, {"UPLOADLG.BAK", Kind::file, "B"}, {"uploadlg.bak", Kind::dir, ""}},
       58,
       {{"UPLOADLG.DEF", "file:L\r\n"},
        {"UPLOADLG.BAK", "file:B"},
        {"uploadlg.bak", "dir"},
        {"TEMPUP.$$D", "file:W\r\n"}},
       refused},
      {"NormalBackupAndLowerCaseHidden",
       {log, {"UPLOADLG.BAK", Kind::file, "B"}, {"uploadlg.bak", Kind::hidden, "H"}},
       58,
       {{"UPLOADLG.DEF", "file:L\r\n"},
        {"UPLOADLG.BAK", "file:B"},
        {"uploadlg.bak", "file:H"},
        {"TEMPUP.$$D", "file:W\r\n"}},
       refused},
      {"TwoSpellingsOfTheBackup",
       {log, {"UPLOADLG.BAK", Kind::file, "B"}, {"uploadlg.bak", Kind::file, "b"}},
       58,
       {{"UPLOADLG.DEF", "file:L\r\n"},
        {"UPLOADLG.BAK", "file:B"},
        {"uploadlg.bak", "file:b"},
        {"TEMPUP.$$D", "file:W\r\n"}},
       refused},
      // A second spelling of the upload log: the log is not renamed away when the work file
      // could not take its name after it.
      {"TwoSpellingsOfTheLog",
       {log, {"uploadlg.def", Kind::file, "l"}},
       58,
       {{"UPLOADLG.DEF", "file:L\r\n"}, {"uploadlg.def", "file:l"}, {"TEMPUP.$$D", "file:W\r\n"}},
       refused},
      // The board's files in lower case, with a work file left behind by an earlier run: the
      // new log keeps the board's spelling, and the backup log is spelled like it.
      {"LowerCaseFilesOnDisk",
       {{"uploadlg.def", Kind::file, "L\r\n"},
        {"uploadlg.bak", Kind::file, "B"},
        {"tempup.$$d", Kind::file, "old work"}},
       0,
       {{"uploadlg.def", "file:W\r\n"}, {"uploadlg.bak", "file:L\r\n"}},
       all},
      {"LowerCaseFilesNewWorkFile",
       {{"uploadlg.def", Kind::file, "L\r\n"}, {"uploadlg.bak", Kind::file, "B"}},
       0,
       {{"uploadlg.def", "file:W\r\n"}, {"uploadlg.bak", "file:L\r\n"}},
       all},
      // A backup log under another spelling is deleted, and the new one named from the log.
      {"MixedCaseLogUpperCaseBackup",
       {{"UploadLg.Def", Kind::file, "L\r\n"}, {"UPLOADLG.BAK", Kind::file, "B"}},
       0,
       {{"UploadLg.Def", "file:W\r\n"}, {"UploadLg.Bak", "file:L\r\n"}},
       all},
  };
}

class RotationTable : public RotationFixture, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationTable, LeavesTheFilesAndStopsWhereItFails) {
  const RotationCase& c = GetParam();
  if (!test_support::build_folder(c.before)) GTEST_SKIP() << "no extended attributes";
  start_run({"W"});

  EXPECT_EQ(rotate_and_catch(), c.fault);
  EXPECT_EQ(listing(), c.after);
  EXPECT_EQ(steps_, c.steps);
  // Files 1 and 2 are closed by the rotation when it gets that far; a refused check leaves
  // them to the end sequence.
  EXPECT_EQ((files_.upload_log() != nullptr), c.fault != 0);
  EXPECT_EQ((files_.work_file() != nullptr), c.fault != 0);
}

INSTANTIATE_TEST_SUITE_P(Table, RotationTable, ::testing::ValuesIn(rotation_cases()),
                         [](const ::testing::TestParamInfo<RotationCase>& info) {
                           return std::string(info.param.label);
                         });

// The board appends to the new log as it did to the old one, even when the run's umask made
// the work file private.
TEST_F(RotationFixture, NewLogTakesTheOldLogsModeAndOwner) {
  write_file("UPLOADLG.DEF", "L\r\n", 0640);
  const bool may_give_away = test_support::may_give_files_away();
  if (may_give_away) test_support::set_owner("UPLOADLG.DEF", 1234, 5678);
  {
    const test_support::ScopedUmask private_files(077);
    start_run({"W"});
  }
  ASSERT_EQ(permissions_of("TEMPUP.$$D").mode, 0600u);

  EXPECT_EQ(rotate_and_catch(), 0);
  const platform::Permissions log = permissions_of("UPLOADLG.DEF");
  EXPECT_EQ(log.mode, 0640u);
  if (may_give_away) {
    EXPECT_EQ(log.owner, 1234u);
    EXPECT_EQ(log.group, 5678u);
  }
}

// A rotation that stops leaves the work file for the next run to reuse: a read-only log's
// mode is not left on it, which would make every later run refuse it.
TEST_F(RotationFixture, AStoppedRotationLeavesTheWorkFileWithItsOwnMode) {
  write_file("UPLOADLG.DEF", "L\r\n", 0444);
  ASSERT_TRUE(std::filesystem::create_directory("UPLOADLG.BAK"));
  start_run({"W"});
  const std::uint32_t work_mode = permissions_of("TEMPUP.$$D").mode;
  ASSERT_NE(work_mode, 0444u);

  EXPECT_EQ(rotate_and_catch(), fault::k_fault_file_exists);
  EXPECT_EQ(permissions_of("TEMPUP.$$D").mode, work_mode);
  EXPECT_EQ(permissions_of("UPLOADLG.DEF").mode, 0444u);
  RunFiles next_run(folder_);
  next_run.open_work_file();
  next_run.close_all();
}

// Kept lines that the purge pass hands over straight from the upload log's read block are in
// the new log, and only the dropped line is missing.
TEST_F(RotationFixture, AfterAPurgePassTheNewLogHoldsTheKeptLines) {
  const std::string kept1 = "01-01-90 FILE1.ZIP BOB SMITH\r\n";
  const std::string dropped = "01-02-90 FILE2.ZIP JOHN\r\n";
  const std::string kept2 = "01-03-90 FILE3.ZIP MARY\r\n";
  write_file("UPLOADLG.DEF", kept1 + dropped + kept2);
  files_.open_upload_log();
  files_.open_work_file();
  int found = 0;
  files_.purge().pass("JOHN", [&found] { ++found; });

  EXPECT_EQ(rotate_and_catch(), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(listing(), (Listing{{"UPLOADLG.DEF", "file:" + kept1 + kept2},
                                {"UPLOADLG.BAK", "file:" + kept1 + dropped + kept2}}));
}

// The rotation's durable order, on a folder that records every call: a power loss at any
// moment must leave a complete upload log under one of the two names.
struct RecordedRun {
  static constexpr std::string_view k_log = "01-01-90 FILE1.ZIP JOHN\r\nW\r\n";

  // A run at the rotation, with a previous backup log when asked, after its purge pass; the
  // record starts with the pass, which writes the kept line.
  explicit RecordedRun(bool with_backup) {
    folder.add_file("UPLOADLG.DEF", std::string(k_log), 0444);
    if (with_backup) folder.add_file("UPLOADLG.BAK", "B\r\n");
    files.open_upload_log();
    files.open_work_file();
    folder.forget_calls();
    files.purge().pass("JOHN", [] {});
  }
  ~RecordedRun() { files.close_all(); }

  FakeFolder folder;
  RunFiles files{folder};
};

// Where the first and the last change that starts with `prefix` stand; size() when none does.
std::size_t first_of(const std::vector<std::string>& changes, std::string_view prefix) {
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].starts_with(prefix)) return i;
  }
  return changes.size();
}
std::size_t last_of(const std::vector<std::string>& changes, std::string_view prefix) {
  for (std::size_t i = changes.size(); i > 0; --i) {
    if (changes[i - 1].starts_with(prefix)) return i - 1;
  }
  return changes.size();
}

class RotationOrder : public ::testing::TestWithParam<bool> {};

TEST_P(RotationOrder, TheWorkFileIsOnTheDiskBeforeAnyNameChanges) {
  RecordedRun run(GetParam());
  rotate(run.files, run.folder, {"JOHN", nullptr});
  const std::vector<std::string> changes = run.folder.changes();
  SCOPED_TRACE(::testing::PrintToString(changes));
  const std::size_t sync = first_of(changes, "sync TEMPUP.$$D");
  ASSERT_LT(sync, changes.size()) << "the work file is never synced";
  const std::size_t last_write = last_of(changes, "write TEMPUP.$$D");
  ASSERT_LT(last_write, changes.size()) << "the kept line is never written";
  EXPECT_LT(last_write, sync) << "written after its sync";
  EXPECT_LT(sync, std::min(first_of(changes, "delete "), first_of(changes, "rename ")))
      << "a name changes before the work file is synced";
  EXPECT_EQ(run.folder.bytes("UPLOADLG.DEF"), "W\r\n");
  EXPECT_EQ(run.folder.bytes("UPLOADLG.BAK"), RecordedRun::k_log);
}

TEST_P(RotationOrder, TheFolderIsSyncedAfterTheRenames) {
  RecordedRun run(GetParam());
  rotate(run.files, run.folder, {"JOHN", nullptr});
  const std::vector<std::string> changes = run.folder.changes();
  SCOPED_TRACE(::testing::PrintToString(changes));
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[changes.size() - 2], "rename TEMPUP.$$D UPLOADLG.DEF");
  EXPECT_EQ(changes.back(), "sync folder");
}

// Whichever step stops the rotation after the work file took the log's mode, the work file
// gets its own mode back, through the handle it kept, after the step that failed.
TEST_P(RotationOrder, AStopPutsTheWorkFilesOwnModeBackAfterTheFailedStep) {
  for (const char* step : {"sync TEMPUP.$$D", "close TEMPUP.$$D",
                           "rename UPLOADLG.DEF UPLOADLG.BAK", "rename TEMPUP.$$D UPLOADLG.DEF"}) {
    RecordedRun run(GetParam());
    run.folder.fail(step, fault::k_fault_disk_full);
    EXPECT_THROW(rotate(run.files, run.folder, {"JOHN", nullptr}), fault::Fault) << step;
    const std::vector<std::string> changes = run.folder.changes();
    // The pass's writes come first; the rotation's first change is the adopted mode.
    const std::size_t adopt = first_of(changes, "adopt ");
    ASSERT_LT(adopt + 2, changes.size()) << step;
    EXPECT_EQ(changes[adopt], "adopt TEMPUP.$$D 0444") << step;
    for (std::size_t i = 0; i < adopt; ++i) {
      EXPECT_TRUE(changes[i].starts_with("write TEMPUP.$$D")) << step << ": " << changes[i];
    }
    EXPECT_EQ(changes[changes.size() - 2], step);
    EXPECT_EQ(changes.back(), "put_mode TEMPUP.$$D 0644") << step;
    EXPECT_EQ(run.folder.permissions("TEMPUP.$$D")->mode, 0644u) << step;
  }
}

INSTANTIATE_TEST_SUITE_P(BackupOrNone, RotationOrder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithABackupLog" : "WithoutABackupLog");
                         });

// Lines the board appends while the run ends, on a folder where the board acts at the work
// file's syncs: what the pass read, then what each sync lets it append.
struct GrowthCase {
  const char* label;
  std::string log;
  std::vector<std::string> appended;  // at the first sync, the second, ...
  int fault;
  std::string new_log;  // after the rotation; for a fault, the work file left behind
  int found;
};

void PrintTo(const GrowthCase& c, std::ostream* out) {
  *out << c.label;
}

const std::string k_kept = "01-01-90 FILE1.ZIP MARY\r\n";
const std::string k_dropped = "01-02-90 FILE2.ZIP JOHN\r\n";

std::vector<GrowthCase> growth_cases() {
  const std::string kept_lf = "01-03-90 SCRIPT.ZIP MARY by a script\n";
  std::vector<std::string> forever(40, k_kept);
  std::string sixteen_rounds = k_kept;
  for (int i = 0; i < k_growth_rounds; ++i) sixteen_rounds += k_kept;
  return {
      {"NoGrowth", k_kept + k_dropped, {}, 0, k_kept, 1},
      {"LinesAppendedDuringTheSync",
       k_kept,
       {k_dropped + k_kept + kept_lf},
       0,
       k_kept + k_kept + kept_lf,
       1},
      {"AppendedAtEverySyncForAWhile",
       k_kept,
       {k_dropped, k_kept, k_dropped, kept_lf},
       0,
       k_kept + k_kept + kept_lf,
       2},
      {"TheRestOfALineTheBoardWasWriting",
       k_kept + k_kept.substr(0, 21),
       {k_kept.substr(21)},
       0,
       k_kept + k_kept,
       0},
      {"ADroppedLineFinishedDuringTheSync",
       k_kept + k_dropped.substr(0, 22),
       {k_dropped.substr(22) + k_kept},
       0,
       k_kept + k_kept,
       1},
      {"ALastLineThatStaysWithoutLineEnd",
       k_kept + "01-04-90 LAST.ZIP  BOB",
       {},
       0,
       k_kept + "01-04-90 LAST.ZIP  BOB\r\n",
       0},
      {"ADroppedLastLineWithoutLineEnd", k_kept + k_dropped.substr(0, 24), {}, 0, k_kept, 1},
      {"TheLfOfACrAtTheEnd", k_kept.substr(0, 24), {"\n" + k_kept}, 0, k_kept + k_kept, 0},
      {"NothingAfterAZ", k_kept + "\x1A", {k_kept}, 0, k_kept, 0},
      // A board that never stops: after the last round, what it appends stays in the backup
      // log only, as before.
      {"AtMostSixteenRounds", k_kept, forever, 0, sixteen_rounds, 0},
  };
}

class Growth : public ::testing::TestWithParam<GrowthCase> {
 protected:
  // The pass has read the log; the board appends at each sync of the work file.
  void start(const GrowthCase& c) {
    folder_.add_file("UPLOADLG.DEF", c.log);
    files_.open_upload_log();
    files_.open_work_file();
    files_.purge().pass("JOHN", [this] { ++found_; });
    folder_.on_call("sync TEMPUP.$$D", [this, appended = c.appended]() mutable {
      if (syncs_ < appended.size()) folder_.append("UPLOADLG.DEF", appended[syncs_]);
      ++syncs_;
    });
  }
  int rotate_and_catch() {
    try {
      rotate(files_, folder_, {"JOHN", [this] { ++found_; }});
    } catch (const fault::Fault& fault) {
      return fault.number;
    }
    return 0;
  }
  ~Growth() override { files_.close_all(); }

  FakeFolder folder_;
  RunFiles files_{folder_, 16};
  int found_ = 0;
  std::size_t syncs_ = 0;
};

TEST_P(Growth, LinesAppendedWhileTheRunEndsAreInTheNewLog) {
  const GrowthCase& c = GetParam();
  start(c);
  EXPECT_EQ(rotate_and_catch(), c.fault);
  EXPECT_EQ(folder_.bytes("UPLOADLG.DEF"), c.new_log);
  std::string whole_log = c.log;
  for (std::size_t i = 0; i < std::min(syncs_, c.appended.size()); ++i) whole_log += c.appended[i];
  EXPECT_EQ(folder_.bytes("UPLOADLG.BAK"), whole_log);
  EXPECT_EQ(found_, c.found);
  EXPECT_FALSE(folder_.bytes("TEMPUP.$$D"));
}

INSTANTIATE_TEST_SUITE_P(Table, Growth, ::testing::ValuesIn(growth_cases()),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) {
                           return std::string(info.param.label);
                         });

// A log that another program cut or replaced while the run ended is nobody's to rotate: the
// rotation stops before any name changes, with the work file left behind.
TEST(GrowthFaults, ACutOrReplacedLogStopsTheRotationBeforeAnyNameChanges) {
  for (const bool replaced : {false, true}) {
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", k_kept + k_dropped + k_kept);
    folder.add_file("UPLOADLG.BAK", "B");
    RunFiles files(folder);
    files.open_upload_log();
    files.open_work_file();
    files.purge().pass("JOHN", [] {});
    folder.on_call("sync TEMPUP.$$D", [&] {
      if (replaced) {
        folder.replace("UPLOADLG.DEF", k_kept + k_dropped + k_kept + k_kept);
      } else {
        folder.replace("UPLOADLG.DEF", k_kept);
      }
    });
    const auto before_rotation = folder.listing();
    int raised = 0;
    try {
      rotate(files, folder, {"JOHN", [] {}});
    } catch (const fault::Fault& fault) {
      raised = fault.number;
    }
    EXPECT_EQ(raised, fault::k_fault_file_in_use) << (replaced ? "replaced" : "cut");
    EXPECT_EQ(folder.bytes("UPLOADLG.BAK"), "B");
    EXPECT_EQ(folder.bytes("TEMPUP.$$D"), k_kept + k_kept);
    for (const std::string& change : folder.changes()) {
      EXPECT_FALSE(change.starts_with("rename ") || change.starts_with("delete ")) << change;
    }
    files.close_all();
  }
}

// Between the last look at the log and the first rename only a few calls, none of them a
// lookup, so that the board has little time to append a line that only the backup would get.
TEST(GrowthFaults, FewCallsLieBetweenTheLastSizeCheckAndTheFirstRename) {
  for (const std::string& tail : {std::string(), std::string("01-04-90 LAST.ZIP  BOB")}) {
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", k_kept + tail);
    folder.add_file("UPLOADLG.BAK", "B");
    RunFiles files(folder);
    files.open_upload_log();
    files.open_work_file();
    files.purge().pass("JOHN", [] {});
    folder.forget_calls();
    rotate(files, folder, {"JOHN", [] {}});
    const std::vector<std::string> calls = folder.calls();
    SCOPED_TRACE(::testing::PrintToString(calls));
    const std::size_t last_size = last_of(calls, "size UPLOADLG.DEF");
    const std::size_t first_rename = first_of(calls, "rename ");
    ASSERT_LT(last_size, first_rename);
    EXPECT_LE(first_rename - last_size - 1, 8u);
    for (std::size_t i = last_size; i < first_rename; ++i) {
      EXPECT_FALSE(calls[i].starts_with("lookup ") || calls[i].starts_with("check_rotation"));
    }
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), k_kept + (tail.empty() ? "" : tail + "\r\n"));
    files.close_all();
  }
}

// The change check: which backup logs count, and which sizes compare equal.
struct ChangeCase {
  const char* label;
  std::vector<Entry> before;
  Change result;
  bool backup_left_open;
};

// gtest names a failing row by its label.
void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.label;
}

std::vector<ChangeCase> change_cases() {
  const std::int64_t k_2_24 = 16'777'216;
  const std::int64_t k_3_gib = 3LL << 30;
  return {
      {"NoBackup", {{"UPLOADLG.DEF", Kind::file, "L"}}, Change::some, false},
      {"EqualSizesDifferentContent",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"UPLOADLG.BAK", Kind::file, "XYZ"}},
       Change::none,
       true},
      {"BothEmpty",
       {{"UPLOADLG.DEF", Kind::file, ""}, {"UPLOADLG.BAK", Kind::file, ""}},
       Change::none,
       true},
      {"DifferentSizes",
       {{"UPLOADLG.DEF", Kind::file, "ABCD"}, {"UPLOADLG.BAK", Kind::file, "ABC"}},
       Change::some,
       false},
      {"ReadOnlyBackupEqual",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"UPLOADLG.BAK", Kind::read_only, "XYZ"}},
       Change::none,
       true},
      {"LowerCaseBackupEqual",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"uploadlg.bak", Kind::file, "XYZ"}},
       Change::none,
       true},
      // One byte apart just past 2^24, where a single-precision size can no longer tell them
      // apart, and again past 2^31.
      {"OneByteApartPast16MiB",
       {{"UPLOADLG.DEF", Kind::file, "", k_2_24 + 1}, {"UPLOADLG.BAK", Kind::file, "", k_2_24}},
       Change::some,
       false},
      {"EqualPast16MiB",
       {{"UPLOADLG.DEF", Kind::file, "", k_2_24 + 1}, {"UPLOADLG.BAK", Kind::file, "", k_2_24 + 1}},
       Change::none,
       true},
      {"OneByteApartPast2GiB",
       {{"UPLOADLG.DEF", Kind::file, "", k_3_gib}, {"UPLOADLG.BAK", Kind::file, "", k_3_gib + 1}},
       Change::some,
       false},
      {"HiddenBackup",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"UPLOADLG.BAK", Kind::hidden, "XYZ"}},
       Change::some,
       false},
      {"SystemBackup",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"UPLOADLG.BAK", Kind::system, "XYZ"}},
       Change::some,
       false},
      {"DirectoryBackup",
       {{"UPLOADLG.DEF", Kind::file, ""}, {"UPLOADLG.BAK", Kind::dir, ""}},
       Change::some,
       false},
      {"SymbolicLinkBackup",
       {{"UPLOADLG.DEF", Kind::file, "ABC"}, {"UPLOADLG.BAK", Kind::link, "UPLOADLG.DEF"}},
       Change::some,
       false},
  };
}

class ChangeCheck : public ::testing::TestWithParam<ChangeCase> {
 protected:
  ~ChangeCheck() override { files_.close_all(); }
  CurrentScratchFolder scratch_;
  platform::PosixFolder folder_;
  RunFiles files_{folder_};
};

TEST_P(ChangeCheck, ComparesTheSizesOfNormalBackupLogsExactly) {
  const ChangeCase& c = GetParam();
  if (!test_support::build_folder(c.before)) GTEST_SKIP() << "no extended attributes";
  files_.open_upload_log();
  const Listing before = listing();

  EXPECT_EQ(change_check(files_, folder_), c.result);
  EXPECT_TRUE((files_.upload_log() != nullptr));
  EXPECT_EQ((files_.backup_log() != nullptr), c.backup_left_open);
  EXPECT_EQ(listing(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, ChangeCheck, ::testing::ValuesIn(change_cases()),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace ulpurge::log
