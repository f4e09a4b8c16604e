#include "log/rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fault/fault.h"
#include "fault/system_errors.h"
#include "log/change_check.h"
#include "log/purge.h"
#include "log/rotation_names.h"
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
    const NameMatcher nobody("NOBODY");
    while (files_.upload_log()->scan_line(nobody)) {
    }
    files_.upload_log()->scan_held_line(nobody);
    files_.open_work_file();
    write_lines(*files_.work_file(), kept);
  }

  // The fault number rotate() raised, 0 for none; the parts it announced go to `steps_`.
  int rotate_and_catch() {
    try {
      rotate(files_, folder_, {"JOHN", [this] { ++found_; }},
             [this](RotationStep step) { steps_.push_back(step); });
    } catch (const fault::Fault& fault) {
      return fault.number;
    }
    return 0;
  }

  CurrentScratchFolder scratch_;
  platform::PosixFolder folder_;
  RunFiles files_{folder_};
  std::vector<RotationStep> steps_;
  int found_ = 0;
};

struct RotationCase {
  const char* label;
  std::vector<Entry> before;  // the work file is made by the run itself
  int fault;
  Listing after;
  std::vector<RotationStep> steps;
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
  // The rotation's parts as they are announced: every one up to the exchange (after it the
  // rotation calls nothing of the caller's), and those up to a failed check.
  using enum RotationStep;
  const std::vector<RotationStep> all = {prepare, check, backup, growth, exchange};
  const std::vector<RotationStep> refused = {prepare, check};
  return {
      {"NoBackup", {log}, 0, {{"UPLOADLG.DEF", "file:W\r\n"}, {"UPLOADLG.BAK", "file:L\r\n"}}, all},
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
      // beside it: the old backup log is not replaced when the exchange after it would meet
      // two entries of the backup's name.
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
      // A second spelling of the upload log: nothing changes when the exchange could not say
      // which of the two is the log.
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
      // A backup log under another spelling is replaced, and the new one named from the log.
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
  files_.close_all();  // the run's end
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
  EXPECT_LT(sync, std::min(first_of(changes, "replace "), first_of(changes, "exchange ")))
      << "a name changes before the work file is synced";
  EXPECT_EQ(run.folder.bytes("UPLOADLG.DEF"), "W\r\n");
  EXPECT_EQ(run.folder.bytes("UPLOADLG.BAK"), RecordedRun::k_log);
}

// The work file replaces the backup in one step, then the record for the next run is kept
// with the old log, then the backup's and the log's names are exchanged, the folder synced
// after each; nothing is deleted, the log's name is never renamed away, and only the record
// brought up to date and the closes follow.
TEST_P(RotationOrder, TheNamesChangeInOneStepEachAndTheFolderIsSyncedAfterEach) {
  RecordedRun run(GetParam());
  rotate(run.files, run.folder, {"JOHN", nullptr});
  std::vector<std::string> names;
  for (const std::string& change : run.folder.changes()) {
    if (!change.starts_with("write ") && !change.starts_with("sync TEMPUP") &&
        !change.starts_with("adopt ") && !change.starts_with("truncate ")) {
      names.push_back(change);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "replace TEMPUP.$$D UPLOADLG.BAK", "sync folder", "set_note UPLOADLG.DEF",
                       "exchange UPLOADLG.BAK UPLOADLG.DEF", "sync folder", "set_note UPLOADLG.DEF",
                       "close UPLOADLG.DEF", "close TEMPUP.$$D"}));
}

// Where the file system keeps no notes, the record goes into the record file at the same
// point: written as a draft, synced, given the record file's name in one step and the folder
// synced, all before the names are exchanged, so that a power loss after the exchange leaves
// it; brought up to date the same way once the late lines are in.
TEST_P(RotationOrder, WithoutNotesTheRecordFileIsOnTheDiskBeforeTheExchange) {
  RecordedRun run(GetParam());
  run.folder.refuse_notes();
  rotate(run.files, run.folder, {"JOHN", nullptr});
  std::vector<std::string> names;
  for (const std::string& change : run.folder.changes()) {
    if (!change.starts_with("write TEMPUP.$$D") && !change.starts_with("sync TEMPUP.$$D") &&
        !change.starts_with("adopt ") && !change.starts_with("truncate ")) {
      names.push_back(change);
    }
  }
  const std::vector<std::string> kept = {
      "set_note UPLOADLG.DEF",         "write TEMPUP.$$N", "sync TEMPUP.$$N", "close TEMPUP.$$N",
      "replace TEMPUP.$$N TEMPUP.$$R", "sync folder"};
  std::vector<std::string> expected = {"replace TEMPUP.$$D UPLOADLG.BAK", "sync folder"};
  expected.insert(expected.end(), kept.begin(), kept.end());
  expected.insert(expected.end(), {"exchange UPLOADLG.BAK UPLOADLG.DEF", "sync folder"});
  expected.insert(expected.end(), kept.begin(), kept.end());
  expected.insert(expected.end(), {"close UPLOADLG.DEF", "close TEMPUP.$$D"});
  for (std::string& name : names) {
    if (name.starts_with("write TEMPUP.$$N")) name = "write TEMPUP.$$N";
  }
  EXPECT_EQ(names, expected);
  const std::optional<std::string> record = run.folder.bytes("TEMPUP.$$R");
  ASSERT_TRUE(record);
  EXPECT_EQ(run.folder.permissions("TEMPUP.$$R")->mode, 0600U);
  const std::optional<std::vector<KeptRecord>> records = decode_record_file(*record);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1U);
  EXPECT_EQ(records->front().file, run.folder.open_input("UPLOADLG.BAK")->identity());
  const std::optional<RotationRecord> decoded = decode_record(records->front().record);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->finished);
  EXPECT_EQ(decoded->log, run.folder.open_input("UPLOADLG.DEF")->identity());
}

// Where the rotation is stopped while UPLOADLG.DEF is still the old log, the fault is raised,
// the log is as it was, and the work file gets its own mode back (through the handle it kept)
// right after the step that failed; once the new log has the log's name nothing is raised,
// its mode is left alone, and the result names the step, the file and the fault.
TEST_P(RotationOrder, AFailureBeforeTheNewLogHasTheNameIsAFaultAndAfterItIsAResult) {
  struct Case {
    const char* failing;
    int occurrence;  // of that call in the record, counted from the rotation's start
    bool exchange_refused;
    std::optional<RotationStep> failed_after;  // nothing: a fault
    const char* file;
  };
  const Case cases[] = {
      {"sync TEMPUP.$$D", 1, false, std::nullopt, ""},
      {"replace TEMPUP.$$D UPLOADLG.BAK", 1, false, std::nullopt, ""},
      {"exchange UPLOADLG.BAK UPLOADLG.DEF", 1, false, std::nullopt, ""},
      {"close TEMPUP.$$D", 1, false, RotationStep::close, "UPLOADLG.DEF"},
      // Without the exchange the copy comes first: until the work file is the log, a failed
      // copy leaves the log as it was.
      {"open_output TEMPUP.$$C", 1, true, std::nullopt, ""},
      {"write TEMPUP.$$C", 1, true, std::nullopt, ""},
      {"sync TEMPUP.$$C", 1, true, std::nullopt, ""},
      {"replace TEMPUP.$$C UPLOADLG.BAK", 1, true, std::nullopt, ""},
      {"replace TEMPUP.$$D UPLOADLG.DEF", 1, true, std::nullopt, ""},
      // After it, each failure names the file by the name it has then.
      {"sync TEMPUP.$$C", 2, true, RotationStep::copy, "UPLOADLG.BAK"},
      {"close TEMPUP.$$C", 1, true, RotationStep::close, "UPLOADLG.BAK"},
      {"close TEMPUP.$$D", 1, true, RotationStep::close, "UPLOADLG.DEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " #" + std::to_string(c.occurrence) +
                 (c.exchange_refused ? ", no exchange" : ""));
    RecordedRun run(GetParam());
    run.folder.refuse_exchange(c.exchange_refused);
    int seen = 0;
    run.folder.before_each_call([&](std::size_t, const std::string& call) {
      if (call.starts_with(c.failing) && ++seen == c.occurrence) {
        fault::raise_fault(fault::k_fault_disk_full);
      }
    });
    std::optional<RotationResult> result;
    int raised = 0;
    try {
      result = rotate(run.files, run.folder, {"JOHN", nullptr});
    } catch (const fault::Fault& fault) {
      raised = fault.number;
    }
    run.folder.before_each_call(nullptr);
    const std::vector<std::string> changes = run.folder.changes();
    SCOPED_TRACE(::testing::PrintToString(changes));
    const std::size_t adopt = first_of(changes, "adopt ");
    ASSERT_LT(adopt, changes.size());
    EXPECT_EQ(changes[adopt], "adopt TEMPUP.$$D 0444");
    if (!c.failed_after) {
      EXPECT_EQ(raised, fault::k_fault_disk_full);
      EXPECT_EQ(run.folder.bytes("UPLOADLG.DEF"), RecordedRun::k_log);
      EXPECT_EQ(changes.back(), "put_mode TEMPUP.$$D 0600");
      // Only the modes put back follow the failure (the copy's first, where it had the log's).
      for (std::size_t i = last_of(changes, c.failing) + 1; i < changes.size(); ++i) {
        EXPECT_TRUE(changes[i].starts_with("put_mode ")) << changes[i];
      }
      EXPECT_LE(changes.size() - last_of(changes, c.failing), 3u);
      continue;
    }
    ASSERT_EQ(raised, 0);
    ASSERT_TRUE(result && result->failure);
    EXPECT_EQ(result->failure->step, *c.failed_after);
    EXPECT_EQ(result->failure->file, c.file);
    EXPECT_EQ(result->failure->fault.number, fault::k_fault_disk_full);
    EXPECT_EQ(run.folder.bytes("UPLOADLG.DEF"), "W\r\n");
    EXPECT_EQ(run.folder.permissions("UPLOADLG.DEF")->mode, 0444u);
    EXPECT_EQ(first_of(changes, "put_mode "), changes.size());
    // Both files are closed whatever failed.
    EXPECT_FALSE(run.files.upload_log());
    EXPECT_FALSE(run.files.work_file());
  }
}

// A failure that is no fault of the folder's (memory that cannot be had) stops the rotation as
// fault 7 and still gives the work file its own mode back.
TEST_P(RotationOrder, AFailureToGetMemoryIsFault7AndPutsTheModeBack) {
  RecordedRun run(GetParam());
  run.folder.on_call("sync TEMPUP.$$D", [] { throw std::bad_alloc(); });
  int raised = 0;
  try {
    rotate(run.files, run.folder, {"JOHN", nullptr});
  } catch (const fault::Fault& fault) {
    raised = fault.number;
  }
  EXPECT_EQ(raised, fault::k_fault_out_of_memory);
  EXPECT_EQ(run.folder.permissions("TEMPUP.$$D")->mode, 0600u);
  EXPECT_EQ(run.folder.bytes("UPLOADLG.DEF"), RecordedRun::k_log);
}

// A break while the rotation reports a line of the growing log unwinds through the rotation:
// the work file, under the backup's name by then, gets its own mode back, and the log's name
// still stands for the old log with the board's line.
TEST_P(RotationOrder, ABreakDuringTheGrowthGivesTheWorkFileItsOwnModeBack) {
  RecordedRun run(GetParam());
  run.folder.on_call("sync folder",
                     [&] { run.folder.append("UPLOADLG.DEF", "01-02-90 FILE2.ZIP JOHN\r\n"); });
  struct Break {};
  EXPECT_THROW(rotate(run.files, run.folder, {"JOHN", [] { throw Break{}; }}), Break);
  EXPECT_EQ(run.folder.permissions("UPLOADLG.BAK")->mode, 0600u);
  EXPECT_EQ(run.folder.bytes("UPLOADLG.DEF"),
            std::string(RecordedRun::k_log) + "01-02-90 FILE2.ZIP JOHN\r\n");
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
  return {
      {"NoGrowth", k_kept + k_dropped, {}, 0, k_kept, 1},
      {"LinesAppendedDuringTheSync",
       k_kept,
       {k_dropped + k_kept + kept_lf},
       0,
       k_kept + k_kept + kept_lf,
       1},
      // The work file's data is synced twice, whatever the board does: once before the
      // growth rounds, once after them.
      {"AppendedAtEverySyncForAWhile",
       k_kept,
       {k_dropped, k_kept, k_dropped, kept_lf},
       0,
       k_kept + k_kept,
       1},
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
      // A board that never stops: after the last round, what it appended meanwhile is taken
      // through the old log's descriptor, and what it appends after that reaches the new log
      // by its name.
      {"AtMostTwoSyncs", k_kept, forever, 0, k_kept + k_kept + k_kept, 0},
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
    folder_.on_call("exchange UPLOADLG.BAK UPLOADLG.DEF", [this] { syncs_at_exchange_ = syncs_; });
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
  std::size_t syncs_at_exchange_ = 0;
};

TEST_P(Growth, LinesAppendedWhileTheRunEndsAreInTheNewLog) {
  const GrowthCase& c = GetParam();
  start(c);
  EXPECT_EQ(rotate_and_catch(), c.fault);
  EXPECT_EQ(folder_.bytes("UPLOADLG.DEF"), c.new_log);
  // The old log holds what the board appended before the names changed hands.
  std::string whole_log = c.log;
  for (std::size_t i = 0; i < std::min(syncs_at_exchange_, c.appended.size()); ++i) {
    whole_log += c.appended[i];
  }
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
        folder.put_in_place("UPLOADLG.DEF", k_kept + k_dropped + k_kept + k_kept);
      } else {
        folder.put_in_place("UPLOADLG.DEF", k_kept);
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

// Between the last look at the log and the exchange of names only a few calls, none of them a
// lookup, so that little is left for the late lines.
TEST(GrowthFaults, FewCallsLieBetweenTheLastSizeCheckAndTheExchange) {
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
    const std::size_t first_rename = first_of(calls, "exchange ");
    ASSERT_LT(last_size, first_rename);
    EXPECT_LE(first_rename - last_size - 1, 8u);
    for (std::size_t i = last_size; i < first_rename; ++i) {
      EXPECT_FALSE(calls[i].starts_with("lookup ") || calls[i].starts_with("entries "));
    }
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), k_kept + (tail.empty() ? "" : tail + "\r\n"));
    files.close_all();
  }
}

// Lines that reach the old log after the last look: the board had the log open before the
// names changed hands and writes on through its descriptor, or writes a line in two parts.
struct LateCase {
  const char* label;
  bool exchange_refused;
  std::string log;      // what the pass read
  std::string late;     // appended to the old log just as it lost its name
  std::string at_tick;  // appended to the old log at the clock's tick `tick`
  int tick;             // 0: never
  std::string by_name;  // appended to the new log by its name just after it took it
  std::string new_log;  // after the rotation
  int found;            // lines left out, the pass's own included
  int ticks_waited;
  int left_in_backup;
  // Appended to the new log by its name at the clock's tick `by_name_tick` (0: never): a board
  // that had sought its end before the run looked, writing only now.
  int by_name_tick = 0;
  std::string by_name_later = {};
};

void PrintTo(const LateCase& c, std::ostream* out) {
  *out << c.label;
}

const std::string k_mary = "01-01-90 FILE1.ZIP MARY\r\n";
const std::string k_john = "01-02-90 FILE2.ZIP JOHN\r\n";
const std::string k_bob = "01-03-90 FILE3.ZIP BOB\n";

std::vector<LateCase> late_cases() {
  const std::string half = k_mary.substr(0, 12);
  const std::string rest = k_mary.substr(12);
  // Late lines go in only after the new log has stayed as the run left it for a spell.
  const int spell = k_append_spell_ticks;
  return {
      {"WholeLinesAfterTheExchange", false, k_mary, k_john + k_bob + k_mary, "", 0, "",
       k_mary + k_bob + k_mary, 1, spell, 0},
      {"WholeLinesAfterTheLogWasReplaced", true, k_mary, k_john + k_bob + k_mary, "", 0, "",
       k_mary + k_bob + k_mary, 1, spell, 0},
      {"ALineFinishedSomeTicksLater", false, k_mary, half, rest, 3, "", k_mary + k_mary, 0,
       3 + spell, 0},
      {"ALineFinishedAfterTheCopy", true, k_mary, half, rest, 3, "", k_mary + k_mary, 0, 3 + spell,
       0},
      // A line the board never finishes stays in the backup log only, unfinished as it is.
      {"ALineTheBoardNeverFinished", false, k_mary, k_bob + half, "", 0, "", k_mary + k_bob, 0,
       k_late_line_ticks + spell, 1},
      // The board wrote to the new log during the spell, at the end it had taken before the run
      // looked: its line comes first and the late lines stay in the backup log, instead of a
      // late line landing under the board's write.
      {"TheBoardWroteByNameDuringTheSpell", false, k_mary, k_bob + k_mary, "", 0, "",
       k_mary + k_bob, 0, spell, 2, 1, k_bob},
      // What the board writes to the old log during the spell follows the late lines in.
      {"ALineWrittenToTheOldLogDuringTheSpell", false, k_mary, k_bob, k_mary, 1, "",
       k_mary + k_bob + k_mary, 0, spell, 0},
      {"ALineOfTheTargetFinishedLater", false, k_mary, k_john.substr(0, 22), k_john.substr(22), 5,
       "", k_mary, 1, 5, 0},
      // The board has written to the new log by its name: the late lines would land after its
      // line, so they stay in the backup log, where they are already.
      {"TheNewLogChangedMeanwhile", false, k_mary, k_bob + k_mary, "", 0, k_bob, k_mary + k_bob, 0,
       spell, 2},
      // The spell goes on once the late lines cannot go in any more: a board that opened the
      // old log just before the exchange writes its line there within it, and the count of the
      // lines left in the backup takes that line too.
      {"ALineReachedTheOldLogAfterTheNewLogChanged", false, k_mary, k_bob, k_mary, 2, k_bob,
       k_mary + k_bob, 0, spell, 2},
      {"TheNewLogChangedWithoutTheExchange", true, k_mary, k_bob + k_john, "", 0, k_bob,
       k_mary + k_bob, 1, spell, 1},
      // Once the board has written to the new log nothing could join it any more: the
      // unfinished line is not waited for.
      {"ALineUnfinishedWhenTheBoardWroteByName", false, k_mary, k_bob + half, "", 0, k_mary,
       k_mary + k_mary, 0, spell, 2},
      {"NothingLate", false, k_mary + k_john, "", "", 0, "", k_mary, 1, 0, 0},
      // Without the exchange the old log has no name once the work file took the log's: a
      // board that opened it just before (DOS's `>>` does, for each line) may write there
      // still, and only this run can find the line. It is waited for although nothing came
      // late.
      {"NothingLateButALineInTheSpellWithoutTheExchange", true, k_mary, "", k_bob, 1, "",
       k_mary + k_bob, 0, spell, 0},
      {"ABoardWroteByNameAndToTheOldLogWithoutTheExchange", true, k_mary, "", k_bob, 1, k_mary,
       k_mary + k_mary, 0, spell, 1},
  };
}

class LateLines : public ::testing::TestWithParam<LateCase> {
 protected:
  ~LateLines() override { files_.close_all(); }

  FakeFolder folder_;
  RunFiles files_{folder_, 16};
  std::vector<std::string> events_;
  int ticks_ = 0;

  void note(const std::string& event) {
    events_.push_back(event + " after " + std::to_string(folder_.calls().size()) + " calls");
  }
};

TEST_P(LateLines, AreAppendedWholeWhileTheNewLogIsAsTheRunLeftIt) {
  const LateCase& c = GetParam();
  folder_.add_file("UPLOADLG.DEF", c.log, 0640);
  folder_.refuse_exchange(c.exchange_refused);
  // The board's own descriptor on the log, opened before the run.
  const std::unique_ptr<platform::File> board = folder_.open_as_board("UPLOADLG.DEF");
  const auto board_writes = [&board](const std::string& bytes) {
    const platform::Piece piece{bytes.data(), bytes.size()};
    if (!bytes.empty()) board->write({&piece, 1});
  };
  files_.open_upload_log();
  files_.open_work_file();
  int found = 0;
  bool held = false;
  files_.purge().pass("JOHN", [&] { ++found; });
  const std::string losing =
      c.exchange_refused ? "replace TEMPUP.$$D UPLOADLG.DEF" : "exchange UPLOADLG.BAK UPLOADLG.DEF";
  folder_.on_call(losing, [&] {
    board_writes(c.late);
    if (!c.by_name.empty()) folder_.append("UPLOADLG.DEF", c.by_name);
  });
  folder_.forget_calls();
  // The backup log as each wait begins.
  std::vector<std::optional<std::string>> backup_at_wait;

  const Handover handover{[&] {
                            held = true;
                            note("hold");
                          },
                          [&]() noexcept {
                            held = false;
                            note("release");
                          },
                          [&] {
                            backup_at_wait.push_back(folder_.bytes("UPLOADLG.BAK"));
                            if (++ticks_ == c.tick) board_writes(c.at_tick);
                            if (ticks_ == c.by_name_tick) {
                              folder_.append("UPLOADLG.DEF", c.by_name_later);
                            }
                          }};
  const RotationResult result = rotate(files_, folder_,
                                       {"JOHN",
                                        [&] {
                                          EXPECT_FALSE(held) << "a line reported while held";
                                          ++found;
                                        }},
                                       nullptr, handover);

  EXPECT_EQ(folder_.bytes("UPLOADLG.DEF"), c.new_log);
  // Without the exchange the backup is the copy, which takes what reached the old log after
  // it was made too, before the new log does.
  EXPECT_EQ(folder_.bytes("UPLOADLG.BAK"), c.log + c.late + (c.tick > 0 ? c.at_tick : ""));
  EXPECT_EQ(folder_.permissions("UPLOADLG.BAK")->mode, 0640u);
  EXPECT_FALSE(folder_.bytes("TEMPUP.$$D"));
  // Without the exchange the old log has no name while the late lines are waited for: what
  // reached it is in the backup before the first wait, and what the board wrote there at a
  // tick is in it by the next, for a run cut there.
  if (c.exchange_refused && ticks_ > 0) {
    EXPECT_EQ(backup_at_wait.front(), c.log + c.late);
    if (c.tick > 0 && ticks_ > c.tick) {
      EXPECT_EQ(backup_at_wait[static_cast<std::size_t>(c.tick)], c.log + c.late + c.at_tick);
    }
  }
  // The target's late lines come back in the result, for the caller to report.
  EXPECT_EQ(found + result.late_found, c.found);
  EXPECT_EQ(ticks_, c.ticks_waited);
  EXPECT_EQ(result.lines_left_in_backup, c.left_in_backup);
  EXPECT_EQ(result.backup_log, "UPLOADLG.BAK");
  EXPECT_FALSE(result.failure);

  // Signals are held from before the record that the next run reads is written, ahead of the
  // first change of the log's name, until the late lines are in and the record says so.
  const std::vector<std::string> calls = folder_.calls();
  SCOPED_TRACE(::testing::PrintToString(calls));
  ASSERT_EQ(events_.size(), 2u);
  const std::size_t record = first_of(calls, "set_note ");
  ASSERT_LT(record, calls.size()) << "no record kept for the next run";
  EXPECT_LT(record, std::min(first_of(calls, "exchange "),
                             first_of(calls, "replace TEMPUP.$$D UPLOADLG.DEF")));
  // After the work file took the backup's name and before the record is made.
  const std::size_t hold_at = std::stoul(events_[0].substr(std::string("hold after ").size()));
  EXPECT_GT(hold_at, first_of(calls, "sync folder"));
  EXPECT_LE(hold_at, record);
  EXPECT_EQ(events_[1], "release after " + std::to_string(first_of(calls, "close ")) + " calls");

  // The late lines go in whole, in one write at the end of the new log.
  std::vector<std::string> late_writes;
  for (std::size_t i = first_of(calls, "append_only TEMPUP.$$D"); i < calls.size(); ++i) {
    if (calls[i].starts_with("write TEMPUP.$$D ")) late_writes.push_back(calls[i]);
  }
  // Without the exchange, the copy that is the backup takes them first.
  const std::size_t late_append = first_of(calls, "append_only TEMPUP.$$D");
  if (c.exchange_refused && late_append < calls.size()) {
    EXPECT_GT(late_append, last_of(calls, "sync TEMPUP.$$C"));
  }
  const std::size_t appended = c.new_log.size() - std::min(c.new_log.size(), k_mary.size());
  EXPECT_EQ(late_writes,
            appended == 0 || !c.by_name.empty() || !c.by_name_later.empty()
                ? std::vector<std::string>{}
                : std::vector<std::string>{"write TEMPUP.$$D " + std::to_string(appended)});
}

INSTANTIATE_TEST_SUITE_P(Table, LateLines, ::testing::ValuesIn(late_cases()),
                         [](const ::testing::TestParamInfo<LateCase>& info) {
                           return std::string(info.param.label);
                         });

// Without the exchange the backup takes what reaches the old log, read or not: wherever a
// board's line reaches the old log as the run ends, it is in the new log or counted among the
// lines left in the backup, never in the backup uncounted.
TEST(LateLinesWithoutTheExchange, ALineThatReachesTheOldLogAtAnyLastReadIsCounted) {
  const std::string late_end = std::to_string(k_mary.size() + k_bob.size());
  for (int at_read = 1; at_read <= 6; ++at_read) {
    SCOPED_TRACE("at read " + std::to_string(at_read));
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", k_mary);
    folder.refuse_exchange(true);
    const std::unique_ptr<platform::File> board = folder.open_as_board("UPLOADLG.DEF");
    const auto board_writes = [&board](const std::string& bytes) {
      const platform::Piece piece{bytes.data(), bytes.size()};
      board->write({&piece, 1});
    };
    RunFiles files(folder, 16);
    files.open_upload_log();
    files.open_work_file();
    files.purge().pass("JOHN", [] {});
    folder.on_call("replace TEMPUP.$$D UPLOADLG.DEF", [&] { board_writes(k_bob); });
    int reads = 0;
    bool written = false;
    folder.before_each_call([&](std::size_t, const std::string& call) {
      if (call == "read UPLOADLG.DEF " + late_end && ++reads == at_read) {
        written = true;
        board_writes(k_mary);
      }
    });
    const RotationResult result = rotate(files, folder, {"JOHN", [] {}});
    folder.before_each_call(nullptr);
    const std::string new_log = folder.bytes("UPLOADLG.DEF").value_or("");
    const std::string late = k_bob + (written ? k_mary : "");
    EXPECT_EQ(folder.bytes("UPLOADLG.BAK"), k_mary + late);
    // The late lines in the new log and those counted in the backup make all of them.
    const auto in_new_log = std::count(new_log.begin(), new_log.end(), '\n') - 1;
    EXPECT_EQ(in_new_log + result.lines_left_in_backup, written ? 2 : 1) << new_log;
    EXPECT_FALSE(result.failure);
    files.close_all();
  }
}

// The growth rounds before the exchange: a log that grew is given a quiet spell, and a line it
// ends in the middle of is waited for, with signals let in; a log that never grew is not waited
// for at all, and its unfinished last line is its last line.
TEST(QuietSpell, OnlyALogThatGrewIsWaitedFor) {
  struct Case {
    const char* label;
    std::string log;
    std::string at_first_sync;  // the board appends as the work file is first synced
    std::string at_tick;        // and at the first tick
    int ticks;
    std::string new_log;
    std::string while_read = {};  // appended after the log was opened, before the pass
  };
  const std::string half = k_mary.substr(0, 12);
  const Case cases[] = {
      {"no growth, whole lines", k_mary, "", "", 0, k_mary},
      // An unfinished last line is given a short spell, for the board may be writing it in two
      // parts; then it is the log's last line.
      {"no growth, an unfinished last line", k_mary + half, "", "", k_quiet_ticks,
       k_mary + half + "\r\n"},
      {"no growth, and the board finishes its last line in the spell", k_mary + half, "",
       k_mary.substr(12), 1 + k_quiet_ticks, k_mary + k_mary},
      {"grew by whole lines", k_mary, k_bob, "", k_quiet_ticks, k_mary + k_bob},
      {"grew, then finished its line", k_mary, half, k_mary.substr(12), k_quiet_ticks + 1,
       k_mary + k_mary},
      {"grew, and the line stays unfinished", k_mary, half, "", k_growth_wait_ticks, k_mary},
      // The board was writing while the pass read the log: its unfinished line is its next
      // one, not the log's last, even though the log did not grow after the pass.
      {"grew while read, then finished its line", k_mary, "", k_mary.substr(12), k_quiet_ticks + 1,
       k_mary + k_mary, half},
      {"grew while read, and the line stays unfinished", k_mary, "", "", k_growth_wait_ticks,
       k_mary, half},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", c.log);
    RunFiles files(folder, 16);
    files.open_upload_log();
    folder.append("UPLOADLG.DEF", c.while_read);
    files.open_work_file();
    files.purge().pass("JOHN", [] {});
    bool appended = false;
    folder.on_call("sync TEMPUP.$$D", [&] {
      if (!std::exchange(appended, true)) folder.append("UPLOADLG.DEF", c.at_first_sync);
    });
    bool exchanged = false;
    folder.on_call("exchange UPLOADLG.BAK UPLOADLG.DEF", [&] { exchanged = true; });
    int ticks = 0;
    // Only the ticks before the exchange count here.
    const Handover handover{nullptr, nullptr, [&] {
                              if (!exchanged && ++ticks == 1) {
                                folder.append("UPLOADLG.DEF", c.at_tick);
                              }
                            }};
    rotate(files, folder, {"JOHN", [] {}}, nullptr, handover);
    EXPECT_EQ(ticks, c.ticks);
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), c.new_log);
    files.close_all();
  }
}

// A board that is never quiet for the growth rounds' spell, on a run that can pause for less
// than a tick: the names change hands only while its log ends at a line end, and the last look
// is made with signals held, right before the exchange. Nothing is waited for while they are.
class BusyBoard : public ::testing::Test {
 protected:
  BusyBoard() {
    folder_.add_file("UPLOADLG.DEF", k_mary);
    files_.open_upload_log();
    files_.open_work_file();
    files_.purge().pass("JOHN", [] {});
    folder_.on_call("exchange UPLOADLG.BAK UPLOADLG.DEF", [this] { exchanged_ = true; });
  }
  ~BusyBoard() override { files_.close_all(); }

  // The board writes by the log's name, before the exchange only.
  void board(const std::string& bytes) {
    if (exchanged_) return;
    folder_.append("UPLOADLG.DEF", bytes);
    written_ += bytes;
  }
  RotationResult rotate_with(std::function<void()> at_hold, std::function<void()> at_tick,
                             std::function<void()> at_pause) {
    const Handover handover{[this, at_hold] {
                              held_ = true;
                              ++holds_;
                              at_hold();
                            },
                            [this]() noexcept { held_ = false; },
                            [this, at_tick] {
                              EXPECT_FALSE(held_) << "a tick waited for with signals held";
                              at_tick();
                            },
                            [this, at_pause] {
                              EXPECT_FALSE(held_) << "a pause with signals held";
                              at_pause();
                            }};
    return rotate(files_, folder_, {"JOHN", [] {}}, nullptr, handover);
  }
  // Every line the board wrote is in the new log, whole, and nothing is in the backup only.
  void expect_every_line_in_the_new_log(const RotationResult& result) {
    EXPECT_EQ(folder_.bytes("UPLOADLG.DEF"), written_);
    EXPECT_EQ(folder_.bytes("UPLOADLG.BAK"), written_);
    EXPECT_EQ(result.lines_left_in_backup, 0);
    EXPECT_FALSE(result.failure);
  }

  FakeFolder folder_;
  RunFiles files_{folder_, 16};
  std::string written_ = k_mary;
  bool exchanged_ = false;
  bool held_ = false;
  int holds_ = 0;
  const std::string half_ = k_mary.substr(0, 12);
  const std::string rest_ = k_mary.substr(12);
};

TEST_F(BusyBoard, IsCaughtBetweenTwoLinesWhenTheGrowthRoundsRunOut) {
  // Halfway through a line at every tick, so the rounds end with it unfinished; it finishes
  // that line a pause later and then stops.
  bool started = false;
  folder_.on_call("sync TEMPUP.$$D", [&] {
    if (!std::exchange(started, true)) board(half_);
  });
  int ticks = 0;
  int pauses = 0;
  const RotationResult result = rotate_with([] {},
                                            [&] {
                                              ++ticks;
                                              board(rest_ + half_);
                                            },
                                            [&] {
                                              if (++pauses == 1) board(rest_);
                                            });
  expect_every_line_in_the_new_log(result);
  EXPECT_EQ(ticks, k_growth_rounds);
  EXPECT_EQ(holds_, 1);
}

TEST_F(BusyBoard, ThatWroteAtTheLastLookIsGivenItsPauseAgain) {
  bool started = false;
  folder_.on_call("sync TEMPUP.$$D", [&] {
    if (!std::exchange(started, true)) board(k_bob);
  });
  int pauses_after_hold = 0;
  const RotationResult result = rotate_with(
      [&] {
        if (holds_ == 1) board(half_);
      },
      [] {},
      [&] {
        if (holds_ == 1 && ++pauses_after_hold == 1) board(rest_);
      });
  expect_every_line_in_the_new_log(result);
  EXPECT_EQ(written_, k_mary + k_bob + k_mary);
  EXPECT_EQ(holds_, 2);
}

// A run cut at any call from the pass's last read to the folder's last sync: killed there (the
// board then logs an upload by name and the next run is made), ended there by a signal (held
// while the names change hands: the run ends where they are let in again), or met there by a
// disk error or a full disk. After each, UPLOADLG.DEF exists and every kept line the board
// wrote is in UPLOADLG.DEF or UPLOADLG.BAK (with the exchange every line: the old log is in
// one of the two names at every instant), and the next run completes.
enum class Cut { kill, signal, disk_error, disk_full };

struct Dead {};

// The run's file steps from the opened log to the rotation, as the run takes them; a fault
// ends it as "error!" does, with the end sequence's closes.
bool run_once(FakeFolder& folder, const Handover& handover = {}) {
  RunFiles files(folder);
  bool completed = false;
  try {
    files.open_upload_log();
    if (change_check(folder, files.upload_log()->file()) == Change::some) {
      files.open_work_file();
      files.purge().pass("JOHN", [] {});
      rotate(files, folder, {"JOHN", [] {}}, nullptr, handover);
    }
    completed = true;
  } catch (const fault::Fault&) {
  }
  files.close_all();
  return completed;
}

TEST(CutRotation, EveryLineIsUnderOneOfTheTwoNamesWhereverTheRunIsCut) {
  const std::string log = k_mary + k_john + k_bob;
  const std::string upload = "01-09-90 FILE9.ZIP PETE\r\n";
  for (const bool exchange_refused : {false, true}) {
    // The calls of a whole run, counted from the pass's last read.
    FakeFolder recorded;
    recorded.refuse_exchange(exchange_refused);
    recorded.add_file("UPLOADLG.DEF", log);
    recorded.add_file("UPLOADLG.BAK", "previous\r\n");
    ASSERT_TRUE(run_once(recorded));
    const std::vector<std::string> calls = recorded.calls();
    const std::size_t first =
        last_of(std::vector(calls.begin(),
                            calls.begin() + static_cast<std::ptrdiff_t>(first_of(calls, "adopt "))),
                "read UPLOADLG.DEF") +
        1;
    const std::size_t last = calls.size();
    ASSERT_LT(first, last_of(calls, "sync folder"));
    for (std::size_t at = first; at <= last; ++at) {
      for (const Cut cut : {Cut::kill, Cut::signal, Cut::disk_error, Cut::disk_full}) {
        SCOPED_TRACE("call " + std::to_string(at) + " " + calls[at - 1] + ", cut " +
                     std::to_string(static_cast<int>(cut)) +
                     (exchange_refused ? ", no exchange" : ""));
        FakeFolder folder;
        folder.refuse_exchange(exchange_refused);
        folder.add_file("UPLOADLG.DEF", log);
        folder.add_file("UPLOADLG.BAK", "previous\r\n");
        std::unique_ptr<FakeFolder> left;
        bool held = false;
        bool pending = false;
        folder.before_each_call([&](std::size_t number, const std::string&) {
          if (number != at || left) return;
          switch (cut) {
            case Cut::kill:
              left = folder.left_behind();
              throw Dead{};
            case Cut::signal:
              if (held) {
                pending = true;  // delivered once signals are let in
                return;
              }
              left = folder.left_behind();
              throw Dead{};
            case Cut::disk_error:
              fault::raise_system_error(EIO, fault::IoKind::write);
            case Cut::disk_full:
              fault::raise_fault(fault::k_fault_disk_full);
          }
        });
        const Handover handover{[&] { held = true; },
                                [&]() noexcept {
                                  held = false;
                                  if (std::exchange(pending, false)) left = folder.left_behind();
                                },
                                nullptr};
        try {
          run_once(folder, handover);
        } catch (const Dead&) {
        }
        folder.before_each_call(nullptr);
        FakeFolder& after = left ? *left : folder;
        ASSERT_TRUE(after.bytes("UPLOADLG.DEF")) << "no upload log";
        const std::string logs = after.bytes("UPLOADLG.DEF").value_or("") + "|" +
                                 after.bytes("UPLOADLG.BAK").value_or("");
        for (const std::string& line : {k_mary, k_bob}) {
          EXPECT_NE(logs.find(line), std::string::npos) << "a kept line is lost: " << logs;
        }
        if (!exchange_refused) {
          EXPECT_NE(logs.find(k_john), std::string::npos) << "the old log is lost: " << logs;
        }

        after.append("UPLOADLG.DEF", upload);
        EXPECT_TRUE(run_once(after)) << "the next run does not complete";
        const std::string next = after.bytes("UPLOADLG.DEF").value_or("") + "|" +
                                 after.bytes("UPLOADLG.BAK").value_or("");
        EXPECT_NE(next.find(upload), std::string::npos) << "the upload is lost: " << next;
        EXPECT_NE(after.bytes("UPLOADLG.DEF")->find(k_mary + k_bob), std::string::npos) << next;
      }
    }
  }
}

// A run of JOHN's purge on the fake folder up to the end of its rotation: the fault number
// the rotation raised, 0 for none; the run's files closed after.
int purge_and_rotate(FakeFolder& folder) {
  RunFiles files(folder);
  files.open_upload_log();
  files.open_work_file();
  files.purge().pass("JOHN", [] {});
  int raised = 0;
  try {
    rotate(files, folder, {"JOHN", [] {}});
  } catch (const fault::Fault& fault) {
    raised = fault.number;
  }
  files.close_all();
  return raised;
}

// A run that may not give the new log to the old log's owner: the rotation goes on only when
// everyone who could write the old log can write the new one, and otherwise stops before any
// change, with both logs as they were and the work file with its own mode.
TEST(ForeignLog, WhoeverCouldWriteTheLogCanWriteTheNewOne) {
  using Tag = platform::AccessEntry::Tag;
  const std::vector<platform::AccessEntry> board_user_list = {{Tag::owner, 0, true},
                                                              {Tag::user, 1001, true},
                                                              {Tag::owning_group, 0, false},
                                                              {Tag::mask, 0, true},
                                                              {Tag::other, 0, false}};
  struct Case {
    const char* label;
    bool owner_change_refused;
    std::uint32_t log_owner;  // the work file is the run's, 0:0
    std::uint32_t log_group;
    std::uint32_t mode;
    std::vector<platform::AccessEntry> list;
    bool rotated;
  };
  const Case cases[] = {
      {"given away", false, 1000, 1000, 0644, {}, true},
      {"given away with its list", false, 1000, 1000, 0664, board_user_list, true},
      {"the run's own log", true, 0, 0, 0644, {}, true},
      {"a group that only reads", true, 0, 1000, 0644, {}, true},
      {"everyone may write", true, 1000, 1000, 0666, {}, true},
      {"a read-only log", true, 1000, 1000, 0444, {}, true},
      {"the board's user owns it", true, 1000, 1000, 0644, {}, false},
      {"the board's group writes", true, 0, 1000, 0664, {}, false},
      {"the board's user is named in its list", true, 0, 0, 0664, board_user_list, false},
      // The new log keeps the group, and the board's user (1001) is in it.
      {"the board's user writes through the group", true, 1001, 0, 0664, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", k_mary + k_john, c.mode);
    folder.set_owner("UPLOADLG.DEF", c.log_owner, c.log_group);
    if (!c.list.empty()) folder.set_access_list("UPLOADLG.DEF", c.list);
    folder.add_file("UPLOADLG.BAK", "previous\r\n");
    folder.refuse_owner_change(c.owner_change_refused);
    if (c.log_owner == 1001) folder.add_member(1001, 0);
    const int raised = purge_and_rotate(folder);
    if (c.rotated) {
      EXPECT_EQ(raised, 0);
      EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), k_mary);
      EXPECT_EQ(folder.permissions("UPLOADLG.DEF")->mode, c.mode);
    } else {
      EXPECT_EQ(raised, fault::k_fault_access_error);
      EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), k_mary + k_john);
      EXPECT_EQ(folder.bytes("UPLOADLG.BAK"), "previous\r\n");
      EXPECT_EQ(folder.permissions("TEMPUP.$$D")->mode, 0600u);
    }
  }
}

// On a case-insensitive mount every spelling of the log answers, each with an inode number of
// its own: the log is opened, checked and renamed by the one spelling the folder lists, so the
// rotation never takes the log for replaced.
TEST(CaseInsensitiveMount, TheListedSpellingIsOpenedCheckedAndRenamed) {
  for (const char* spelling : {"uploadlg.def", "UploadLg.Def", "UPLOADLG.DEF"}) {
    SCOPED_TRACE(spelling);
    FakeFolder folder;
    folder.answer_any_spelling();
    folder.add_file(spelling, k_mary + k_john);
    const std::string backup = spelled_like(spelling, k_backup_log_name);
    folder.add_file(backup, "previous\r\n");
    run_once(folder);
    EXPECT_EQ(folder.listing(),
              (std::map<std::string, std::string>{{spelling, "file:" + k_mary},
                                                  {backup, "file:" + k_mary + k_john}}));
  }
}

// Where the folder's lock cannot be had, two runs may meet at the work file: the second finds
// it locked and stops before cutting it; and a run whose work file another program wrote to or
// replaced stops before anything is renamed.
TEST(SharedWorkFile, ALockedWorkFileIsLeftAsItIs) {
  FakeFolder folder;
  folder.add_file("UPLOADLG.DEF", k_mary);
  folder.add_file("TEMPUP.$$D", "another run's work\r\n");
  folder.lock_elsewhere("TEMPUP.$$D");
  RunFiles files(folder);
  files.open_upload_log();
  int raised = 0;
  try {
    files.open_work_file();
  } catch (const fault::Fault& fault) {
    raised = fault.number;
  }
  files.close_all();
  EXPECT_EQ(raised, fault::k_fault_file_in_use);
  EXPECT_EQ(folder.bytes("TEMPUP.$$D"), "another run's work\r\n");
}

TEST(SharedWorkFile, AWorkFileThatIsNoLongerTheRunsOwnStopsTheRotation) {
  struct Case {
    const char* label;
    bool replaced;  // else appended to
  };
  for (const Case c : {Case{"written to by another", false}, Case{"replaced", true}}) {
    SCOPED_TRACE(c.label);
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", k_mary + k_john);
    folder.add_file("UPLOADLG.BAK", "previous\r\n");
    folder.on_call("sync TEMPUP.$$D", [&] {
      if (c.replaced) {
        folder.put_in_place("TEMPUP.$$D", "another\r\n");
      } else {
        folder.append("TEMPUP.$$D", "another\r\n");
      }
    });
    EXPECT_EQ(purge_and_rotate(folder), fault::k_fault_file_in_use);
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), k_mary + k_john);
    EXPECT_EQ(folder.bytes("UPLOADLG.BAK"), "previous\r\n");
  }
}

// A log or a backup that the file system keeps from any rename or removal stops the rotation
// before its first change: the previous backup is still there, and the log as it was.
TEST(UnchangeableFiles, StopTheRotationBeforeItsFirstChange) {
  using platform::Unchangeable;
  struct Case {
    const char* file;
    Unchangeable kept;
  };
  for (const Case& c : {Case{"UPLOADLG.DEF", Unchangeable::immutable},
                        Case{"UPLOADLG.DEF", Unchangeable::append_only},
                        Case{"UPLOADLG.BAK", Unchangeable::immutable},
                        Case{"UPLOADLG.BAK", Unchangeable::append_only}}) {
    SCOPED_TRACE(std::string(c.file) + (c.kept == Unchangeable::immutable ? " +i" : " +a"));
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", k_mary + k_john);
    folder.add_file("UPLOADLG.BAK", "previous\r\n");
    folder.set_unchangeable(c.file, c.kept);
    EXPECT_EQ(purge_and_rotate(folder), fault::k_fault_access_error);
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), k_mary + k_john);
    EXPECT_EQ(folder.bytes("UPLOADLG.BAK"), "previous\r\n");
    for (const std::string& change : folder.changes()) {
      EXPECT_FALSE(change.starts_with("replace ") || change.starts_with("exchange ")) << change;
    }
  }
}

}  // namespace
}  // namespace ulpurge::log
