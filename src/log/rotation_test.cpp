#include "log/rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fault/fault.h"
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
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<int> no_delete = {0, 1, 3, 4, 5, 6, 7};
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
  EXPECT_LT(sync, std::min(first_of(changes, "delete "), first_of(changes, "rename ")))
      << "a name changes before the work file is synced";
  EXPECT_EQ(run.folder.bytes("UPLOADLG.DEF"), "W\r\n");
  EXPECT_EQ(run.folder.bytes("UPLOADLG.BAK"), RecordedRun::k_log);
}

// The work file and the log exchange names in one step, the old log then takes the backup's
// name, and the folder is synced after that; only the closes follow.
TEST_P(RotationOrder, TheNamesChangeInOneStepAndTheFolderIsSyncedAfter) {
  RecordedRun run(GetParam());
  rotate(run.files, run.folder, {"JOHN", nullptr});
  const std::vector<std::string> changes = run.folder.changes();
  SCOPED_TRACE(::testing::PrintToString(changes));
  const std::size_t exchange = first_of(changes, "exchange TEMPUP.$$D UPLOADLG.DEF");
  const std::size_t backup = first_of(changes, "rename TEMPUP.$$D UPLOADLG.BAK");
  const std::size_t sync = first_of(changes, "sync folder");
  ASSERT_LT(sync, changes.size());
  EXPECT_LT(exchange, backup);
  EXPECT_LT(backup, sync);
  EXPECT_EQ(first_of(changes, "rename UPLOADLG.DEF"), changes.size())
      << "the log's name stood empty";
  EXPECT_EQ(last_of(changes, "rename "), backup);
  for (std::size_t i = sync + 1; i < changes.size(); ++i) {
    EXPECT_TRUE(changes[i].starts_with("close ")) << changes[i];
  }
}

// Whichever step stops the rotation before the work file has become the upload log, the work
// file gets its own mode back, through the handle it kept, after the step that failed; once it
// is the upload log, nothing changes its mode any more, for the board may already be appending
// to it. Where the exchange is refused the two renames stand in for it.
TEST_P(RotationOrder, AStopBeforeTheWorkFileIsTheLogPutsItsOwnModeBack) {
  struct Case {
    const char* failing;
    bool exchange_refused;
    bool mode_put_back;
  };
  const Case cases[] = {
      {"sync TEMPUP.$$D", false, true},
      {"exchange TEMPUP.$$D UPLOADLG.DEF", false, true},
      {"rename TEMPUP.$$D UPLOADLG.BAK", false, false},
      {"close TEMPUP.$$D", false, false},
      {"rename UPLOADLG.DEF UPLOADLG.BAK", true, true},
      {"rename TEMPUP.$$D UPLOADLG.DEF", true, true},
      {"close TEMPUP.$$D", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + (c.exchange_refused ? ", no exchange" : ""));
    RecordedRun run(GetParam());
    run.folder.refuse_exchange(c.exchange_refused);
    run.folder.fail(c.failing, fault::k_fault_disk_full);
    EXPECT_THROW(rotate(run.files, run.folder, {"JOHN", nullptr}), fault::Fault);
    const std::vector<std::string> changes = run.folder.changes();
    // The pass's writes come first; the rotation's first change is the adopted mode.
    const std::size_t adopt = first_of(changes, "adopt ");
    ASSERT_LT(adopt, changes.size());
    EXPECT_EQ(changes[adopt], "adopt TEMPUP.$$D 0444");
    for (std::size_t i = 0; i < adopt; ++i) {
      EXPECT_TRUE(changes[i].starts_with("write TEMPUP.$$D")) << changes[i];
    }
    const std::size_t failed = last_of(changes, c.failing);
    ASSERT_LT(failed, changes.size());
    if (c.mode_put_back) {
      EXPECT_EQ(changes.back(), "put_mode TEMPUP.$$D 0644");
      EXPECT_EQ(failed + 1, changes.size() - 1);
    } else {
      EXPECT_EQ(first_of(changes, "put_mode TEMPUP.$$D"), changes.size());
    }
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
  EXPECT_EQ(run.folder.permissions("TEMPUP.$$D")->mode, 0644u);
  EXPECT_EQ(run.folder.bytes("UPLOADLG.DEF"), RecordedRun::k_log);
}

// A break while the rotation reports a line of the growing log ends the run through the end
// sequence, whose exit unwinds nothing: its closes still give the work file its own mode back.
TEST_P(RotationOrder, TheEndSequenceGivesTheWorkFileItsOwnModeBack) {
  RecordedRun run(GetParam());
  run.folder.on_call("sync TEMPUP.$$D",
                     [&] { run.folder.append("UPLOADLG.DEF", "01-02-90 FILE2.ZIP JOHN\r\n"); });
  std::optional<std::uint32_t> mode_at_exit;
  struct Exited {};
  EXPECT_THROW(rotate(run.files, run.folder,
                      {"JOHN",
                       [&] {
                         run.files.close_all();  // the end sequence, before its exit
                         mode_at_exit = run.folder.permissions("TEMPUP.$$D")->mode;
                         throw Exited{};
                       }}),
               Exited);
  EXPECT_EQ(mode_at_exit, 0644u);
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
      // A board that never stops: after the last round, what it appended meanwhile is taken
      // through the old log's descriptor, and what it appends after that reaches the new log
      // by its name.
      {"AtMostSixteenRounds", k_kept, forever, 0, sixteen_rounds + k_kept + k_kept, 0},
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
    folder_.on_call("exchange TEMPUP.$$D UPLOADLG.DEF", [this] { syncs_at_exchange_ = syncs_; });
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
  std::string late;     // appended to the old log just after it lost its name
  std::string at_tick;  // appended to the old log at the clock's tick `tick`
  int tick;             // 0: never
  std::string new_log;  // after the rotation
  int found;            // lines left out, the pass's own included
  int ticks_waited;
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
  return {
      {"WholeLinesAfterTheExchange", false, k_mary, k_john + k_bob + k_mary, "", 0,
       k_mary + k_bob + k_mary, 1, 0},
      {"WholeLinesAfterTheFirstRename", true, k_mary, k_john + k_bob + k_mary, "", 0,
       k_mary + k_bob + k_mary, 1, 0},
      {"ALineFinishedSomeTicksLater", false, k_mary, half, rest, 3, k_mary + k_mary, 0, 3},
      {"ALineCutWhenTheBoardStoppedWriting", false, k_mary, k_bob + half, "", 0,
       k_mary + k_bob + half + "\r\n", 0, k_late_line_ticks},
      {"ALineOfTheTargetFinishedLater", false, k_mary, k_john.substr(0, 22), k_john.substr(22), 5,
       k_mary, 1, 5},
      {"ALineThePassHeldBackFinishedLater", false, k_mary + half, "", rest + k_john, 2,
       k_mary + k_mary, 1, 2},
      {"NothingLate", false, k_mary + k_john, "", "", 0, k_mary, 1, 0},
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

TEST_P(LateLines, AreTakenThroughTheOldLogsDescriptorAndReportedOnceSignalsAreBack) {
  const LateCase& c = GetParam();
  folder_.add_file("UPLOADLG.DEF", c.log, 0640);
  folder_.refuse_exchange(c.exchange_refused);
  files_.open_upload_log();
  files_.open_work_file();
  int found = 0;
  bool held = false;
  files_.purge().pass("JOHN", [&] { ++found; });
  // Where the old log is once it has lost its name.
  const std::string old_log = c.exchange_refused ? "UPLOADLG.BAK" : "TEMPUP.$$D";
  const std::string losing =
      c.exchange_refused ? "rename UPLOADLG.DEF UPLOADLG.BAK" : "exchange TEMPUP.$$D UPLOADLG.DEF";
  folder_.on_call(losing, [&] { folder_.append(old_log, c.late); });
  folder_.forget_calls();

  const Handover handover{[&] {
                            held = true;
                            note("hold");
                          },
                          [&]() noexcept {
                            held = false;
                            note("release");
                          },
                          [&] {
                            EXPECT_TRUE(held) << "a tick waited for with signals let in";
                            if (++ticks_ == c.tick) folder_.append(old_log, c.at_tick);
                          }};
  rotate(files_, folder_,
         {"JOHN",
          [&] {
            EXPECT_FALSE(held) << "a line reported while the log changes hands";
            ++found;
          }},
         nullptr, handover);

  EXPECT_EQ(folder_.bytes("UPLOADLG.DEF"), c.new_log);
  EXPECT_EQ(folder_.bytes("UPLOADLG.BAK"), c.log + c.late + (c.tick > 0 ? c.at_tick : ""));
  EXPECT_FALSE(folder_.bytes("TEMPUP.$$D"));
  EXPECT_EQ(found, c.found);
  EXPECT_EQ(ticks_, c.ticks_waited);

  // The signals are held from just before the exchange is tried to just after the last rename
  // and the old log's write bit given back.
  const std::vector<std::string> calls = folder_.calls();
  SCOPED_TRACE(::testing::PrintToString(calls));
  ASSERT_EQ(events_.size(), 2u);
  const std::size_t losing_at = first_of(calls, losing);
  const std::size_t last_rename = last_of(calls, "rename ");
  EXPECT_EQ(events_[0], "hold after " + std::to_string(first_of(calls, "exchange ")) + " calls");
  EXPECT_EQ(events_[1], "release after " + std::to_string(last_rename + 2) + " calls");
  EXPECT_EQ(calls[last_rename + 1], "put_mode UPLOADLG.DEF 0640");
  EXPECT_EQ(calls[losing_at + 1], "put_mode UPLOADLG.DEF 0440") << "the old log left writable";
  EXPECT_EQ(folder_.permissions("UPLOADLG.BAK")->mode, 0640u);

  // Each late line goes in whole, in one write of its own at the end of the new log.
  const std::size_t appending = first_of(calls, "append_only TEMPUP.$$D");
  ASSERT_LT(appending, calls.size());
  std::vector<std::string> late_writes;
  for (std::size_t i = appending; i < calls.size(); ++i) {
    if (calls[i].starts_with("write TEMPUP.$$D ")) late_writes.push_back(calls[i]);
  }
  std::vector<std::string> expected_writes;
  const std::string late_part = c.new_log.substr(std::min(c.new_log.size(), k_mary.size()));
  for (std::size_t at = 0; at < late_part.size();) {
    const std::size_t end = late_part.find('\n', at) + 1;
    expected_writes.push_back("write TEMPUP.$$D " + std::to_string(end - at));
    at = end;
  }
  EXPECT_EQ(late_writes, expected_writes);
}

INSTANTIATE_TEST_SUITE_P(Table, LateLines, ::testing::ValuesIn(late_cases()),
                         [](const ::testing::TestParamInfo<LateCase>& info) {
                           return std::string(info.param.label);
                         });

// A run killed at a step of the rotation (SIGKILL: nothing of the run's own is done after it),
// the board logging an upload by name afterwards, then the next run: whatever the next run
// does, the old log's lines and the board's upload are still on the disk, under the log's or
// the backup's name.
struct Killed {};

// The run's file steps from the opened log to the rotation, as the run takes them; a fault
// stops it as "error!" does, with the end sequence's closes.
void run_once(FakeFolder& folder, const std::function<void(int)>& at_step = nullptr) {
  RunFiles files(folder);
  try {
    files.open_upload_log();
    if (change_check(folder, files.upload_log()->file()) == Change::some) {
      files.open_work_file();
      files.purge().pass("JOHN", [] {});
      rotate(files, folder, {"JOHN", [] {}}, at_step);
    }
  } catch (const fault::Fault&) {
  }
  files.close_all();
}

TEST(KilledRotation, WhereNoExchangeCanBeMadeTheNextRunDestroysNothing) {
  const std::string log = k_mary + k_john + k_bob;
  const std::string upload = "01-09-90 FILE9.ZIP PETE\r\n";
  const char* const k_kill_points[] = {"sync TEMPUP.$$D", "delete UPLOADLG.BAK",
                                       "rename UPLOADLG.DEF UPLOADLG.BAK",
                                       "rename TEMPUP.$$D UPLOADLG.DEF", "sync folder"};
  for (const bool exchange_refused : {true, false}) {
    for (const char* kill_point : k_kill_points) {
      for (int occurrence = 1; occurrence <= 2; ++occurrence) {
        SCOPED_TRACE(std::string(kill_point) + " #" + std::to_string(occurrence) +
                     (exchange_refused ? ", no exchange" : ""));
        FakeFolder first;
        first.refuse_exchange(exchange_refused);
        first.add_file("UPLOADLG.DEF", log);
        first.add_file("UPLOADLG.BAK", "previous\r\n");
        std::unique_ptr<FakeFolder> left;
        int seen = 0;
        first.on_call(kill_point, [&] {
          if (++seen != occurrence) return;
          left = first.left_behind();
          throw Killed{};
        });
        try {
          run_once(first);
        } catch (const Killed&) {
        }
        if (!left) continue;  // the run never came there
        // Between the first rename and the next call, which makes the old log read-only, only
        // SIGKILL or a power cut can stop a run (the other signals are held): that instant is
        // the one this cannot guard.
        if (exchange_refused &&
            std::string_view(kill_point) == "rename UPLOADLG.DEF UPLOADLG.BAK") {
          continue;
        }

        if (left->bytes("UPLOADLG.DEF")) {
          left->append("UPLOADLG.DEF", upload);
        } else {
          left->add_file("UPLOADLG.DEF", upload);
        }
        run_once(*left);

        const std::string logs = left->bytes("UPLOADLG.DEF").value_or("") + "|" +
                                 left->bytes("UPLOADLG.BAK").value_or("");
        EXPECT_NE(logs.find(upload), std::string::npos) << "the upload is lost: " << logs;
        const bool old_log_kept = logs.find(log) != std::string::npos;
        const bool purged_kept =
            left->bytes("UPLOADLG.DEF").value_or("").find(k_mary + k_bob) != std::string::npos;
        EXPECT_TRUE(old_log_kept || purged_kept) << "the old log's lines are lost: " << logs;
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
  const std::string board_user_list = std::string("\x02\0\0\0", 4) +
                                      std::string("\x01\0\x06\0\xff\xff\xff\xff", 8) +
                                      std::string("\x02\0\x06\0\xe9\x03\0\0", 8) +  // user 1001
                                      std::string("\x04\0\x04\0\xff\xff\xff\xff", 8) +
                                      std::string("\x10\0\x06\0\xff\xff\xff\xff", 8) +
                                      std::string("\x20\0\x04\0\xff\xff\xff\xff", 8);
  struct Case {
    const char* label;
    bool owner_change_refused;
    std::uint32_t log_owner;  // the work file is the run's, 0:0
    std::uint32_t log_group;
    std::uint32_t mode;
    std::string list;
    bool rotated;
  };
  const Case cases[] = {
      {"given away", false, 1000, 1000, 0644, "", true},
      {"given away with its list", false, 1000, 1000, 0664, board_user_list, true},
      {"the run's own log", true, 0, 0, 0644, "", true},
      {"a group that only reads", true, 0, 1000, 0644, "", true},
      {"everyone may write", true, 1000, 1000, 0666, "", true},
      {"a read-only log", true, 1000, 1000, 0444, "", true},
      {"the board's user owns it", true, 1000, 1000, 0644, "", false},
      {"the board's group writes", true, 0, 1000, 0664, "", false},
      {"the board's user is named in its list", true, 0, 0, 0664, board_user_list, false},
      // The new log keeps the group, and the board's user (1001) is in it.
      {"the board's user writes through the group", true, 1001, 0, 0664, "", true},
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
      EXPECT_EQ(folder.permissions("TEMPUP.$$D")->mode, 0644u);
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
        folder.replace("TEMPUP.$$D", "another\r\n");
      } else {
        folder.append("TEMPUP.$$D", "another\r\n");
      }
    });
    EXPECT_EQ(purge_and_rotate(folder), fault::k_fault_file_in_use);
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), k_mary + k_john);
    EXPECT_EQ(folder.bytes("UPLOADLG.BAK"), "previous\r\n");
  }
}

}  // namespace
}  // namespace ulpurge::log
