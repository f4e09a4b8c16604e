#include "log/rotation_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "log/rotation.h"
#include "log/run_files.h"
#include "support/fake_folder.h"

namespace ulpurge::log {
namespace {

using test_support::FakeFolder;

const std::string k_mary = "01-01-90 FILE1.ZIP MARY\r\n";
const std::string k_john = "01-02-90 FILE2.ZIP JOHN\r\n";
const std::string k_bob = "01-03-90 FILE3.ZIP BOB\n";
const std::string k_pete = "01-04-90 FILE4.ZIP PETE\r\n";
const std::string k_ann = "01-05-90 FILE5.ZIP ANN\r\n";

TEST(RotationRecord, ANoteIsTakenOnlyWhole) {
  const RotationRecord record{{7, 42}, 120, 300, -1, 0xfeedface12345678ULL, true, "JOHN SMITH"};
  const std::string note = encode_record(record);
  EXPECT_EQ(decode_record(note), record);
  // A note cut anywhere (a write that did not finish), or another program's, is no record.
  for (std::size_t size = 0; size < note.size(); ++size) {
    EXPECT_FALSE(decode_record(note.substr(0, size))) << note.substr(0, size);
  }
  EXPECT_FALSE(decode_record("user data"));
  EXPECT_FALSE(decode_record(note + "x"));
}

TEST(RotationRecord, ARecordFileIsTakenOnlyWhole) {
  const std::vector<KeptRecord> records{
      {{7, 42}, encode_record({{7, 43}, 12, 30, -1, 99, false, "JOHN"})},
      {{8, 5}, "a record\nof two lines"}};
  const std::string bytes = encode_record_file(records);
  EXPECT_EQ(decode_record_file(bytes), records);
  EXPECT_EQ(decode_record_file(encode_record_file({})), std::vector<KeptRecord>{});
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(decode_record_file(bytes.substr(0, size))) << bytes.substr(0, size);
  }
  EXPECT_FALSE(decode_record_file(bytes + "x"));
}

// Where the file system keeps no notes, the record file beside the logs is applied to the
// backup it names and to no other; one that names another file, or is no record file, is
// removed once the run has replaced the backup, and the run leaves only its own record.
TEST(RecordFile, IsAppliedOnlyToTheBackupItNames) {
  struct Case {
    const char* label;
    bool names_the_backup;
    bool garbled;
    int carried;
  };
  const Case cases[] = {
      {"the backup's own", true, false, 1},
      {"another file's", false, false, 0},
      {"no record file", true, true, 0},
  };
  const std::string old = k_mary + k_john;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFolder folder;
    folder.refuse_notes();
    folder.add_file("UPLOADLG.BAK", old + k_pete);
    folder.add_file("UPLOADLG.DEF", k_mary);
    const platform::FileIdentity backup = folder.open_input("UPLOADLG.BAK")->identity();
    const platform::FileIdentity log = folder.open_input("UPLOADLG.DEF")->identity();
    const auto from = static_cast<std::int64_t>(old.size());
    const RotationRecord record{log,
                                static_cast<std::int64_t>(k_mary.size()),
                                from,
                                -1,
                                check_before(*folder.open_input("UPLOADLG.BAK"), from),
                                false,
                                "JOHN"};
    const std::vector<KeptRecord> kept{
        {c.names_the_backup ? backup : platform::FileIdentity{backup.device, backup.inode + 100},
         encode_record(record)}};
    std::string bytes = encode_record_file(kept);
    if (c.garbled) bytes.erase(bytes.size() - 2);
    folder.add_file(std::string(k_record_file_name), bytes, 0600);

    RunFiles files(folder, 16);
    files.open_upload_log();
    EXPECT_EQ(files.carry().count, c.carried);
    files.open_work_file();
    files.purge().pass("JOHN", [] {});
    const RotationResult result = rotate(files, folder, {"JOHN", [] {}});
    files.close_all();
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), c.carried > 0 ? k_mary + k_pete : k_mary);
    // What the record file holds now speaks of the new backup only.
    const std::optional<std::string> left = folder.bytes(std::string(k_record_file_name));
    ASSERT_TRUE(left);
    const std::optional<std::vector<KeptRecord>> now = decode_record_file(*left);
    ASSERT_TRUE(now);
    ASSERT_EQ(now->size(), 1U);
    EXPECT_EQ(now->front().file, folder.open_input("UPLOADLG.BAK")->identity());
    EXPECT_FALSE(folder.bytes(std::string(k_record_draft_name)));
  }
}

// What the next run finds in a backup log, from a record kept with it: the backup's bytes
// (the old log), the record's point in it, and the upload log as it stands.
struct CarryCase {
  const char* label;
  std::string backup;
  std::int64_t from;  // where the record says the run last looked
  std::int64_t to;
  std::string log;  // the upload log now
  std::int64_t log_at;
  bool same_log;  // the record speaks of this upload log
  bool edited;    // the backup was changed before the point after the record was made
  bool finished;
  std::string lines;  // what is carried
  std::int64_t at;
  int found;
  int unfinished;
  bool changed;
  bool still_written;
};

void PrintTo(const CarryCase& c, std::ostream* out) {
  *out << c.label;
}

class FindCarry : public ::testing::TestWithParam<CarryCase> {};

TEST_P(FindCarry, TakesTheBackupsLinesPastThePointPurgedOfTheRecordedTarget) {
  const CarryCase& c = GetParam();
  FakeFolder folder;
  folder.add_file("UPLOADLG.BAK", c.backup);
  folder.add_file("UPLOADLG.DEF", c.log);
  std::unique_ptr<platform::File> backup = folder.open_input("UPLOADLG.BAK");
  std::unique_ptr<platform::File> log = folder.open_input("UPLOADLG.DEF");
  const RotationRecord record{c.same_log ? log->identity() : platform::FileIdentity{9, 9},
                              c.log_at,
                              c.from,
                              c.to,
                              check_before(*backup, c.from),
                              c.finished,
                              "JOHN"};
  folder.set_note_of("UPLOADLG.BAK", std::string(k_record_key), encode_record(record));
  if (c.edited) {
    std::string edited = c.backup;
    edited[0] = 'X';
    folder.put_in_place("UPLOADLG.BAK", edited);
  }
  backup = folder.open_input("UPLOADLG.BAK");
  if (c.edited) {
    folder.set_note_of("UPLOADLG.BAK", std::string(k_record_key), encode_record(record));
  }
  const Carry carry = find_carry(*backup, *log);
  EXPECT_EQ(carry.lines, c.lines);
  if (!c.lines.empty()) {
    EXPECT_EQ(carry.at, c.at);
  }
  EXPECT_EQ(carry.found, c.found);
  EXPECT_EQ(carry.left_unfinished, c.unfinished);
  EXPECT_EQ(carry.backup_changed, c.changed);
  EXPECT_EQ(carry.still_written, c.still_written);
}

std::vector<CarryCase> carry_cases() {
  const auto end = [](const std::string& s) { return static_cast<std::int64_t>(s.size()); };
  const std::string old = k_mary + k_john;
  return {
      {"LinesPastThePoint", old + k_bob + k_john + k_pete, end(old), -1, k_mary + k_ann,
       end(k_mary), true, false, false, k_bob + k_pete, end(k_mary), 1, 0, false, false},
      {"NothingPastThePoint", old, end(old), -1, k_mary, end(k_mary), true, false, false, "", 0, 0,
       0, false, false},
      // The run never gave its new log the log's name: the log the record speaks of is not
      // this one.
      {"AnotherLog", old + k_bob, end(old), -1, k_mary, end(k_mary), false, false, false, "", 0, 0,
       0, false, false},
      {"TheBackupEditedBeforeThePoint", old + k_bob, end(old), -1, k_mary, end(k_mary), true, true,
       false, "", 0, 0, 0, true, false},
      // A run cut after it had put the first late line in: that one is not put in again.
      {"TheFirstAlreadyInTheLog", old + k_bob + k_pete, end(old), -1, k_mary + k_bob + k_ann,
       end(k_mary), true, false, false, k_pete, end(k_mary + k_bob), 0, 0, false, false},
      {"AnUnfinishedLastLineStays", old + k_bob + "01-06-90 HALF", end(old), -1, k_mary,
       end(k_mary), true, false, false, k_bob, end(k_mary), 0, 1, false, false},
      // The lines of the bounded part only: what a run that carried them copied in.
      {"ABoundedPart", old + k_bob + k_pete, end(old), end(old + k_bob), k_mary, end(k_mary), true,
       false, false, k_bob, end(k_mary), 0, 0, false, false},
      // The run that kept the record had put every late line in: a board wrote on after it.
      {"WrittenAfterAFinishedRun", old + k_pete, end(old), -1, k_mary, end(k_mary), true, false,
       true, k_pete, end(k_mary), 0, 0, false, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, FindCarry, ::testing::ValuesIn(carry_cases()),
                         [](const ::testing::TestParamInfo<CarryCase>& info) {
                           return std::string(info.param.label);
                         });

// The log as the purge reads it with lines carried: its bytes up to the point, the carried
// lines, the rest, read in any pieces, and growing as the log grows.
TEST(SplicedLog, ReadsTheCarriedLinesInTheirPlace) {
  FakeFolder folder;
  folder.add_file("UPLOADLG.DEF", k_mary + k_ann);
  std::unique_ptr<platform::File> log = spliced_log(
      folder.open_input("UPLOADLG.DEF"), static_cast<std::int64_t>(k_mary.size()), k_bob + k_pete);
  const std::string whole = k_mary + k_bob + k_pete + k_ann;
  for (std::size_t piece = 1; piece <= whole.size(); piece += 7) {
    std::string read;
    std::vector<char> buffer(piece);
    for (std::int64_t at = 0;;) {
      const std::size_t got = log->read(at, buffer);
      if (got == 0) break;
      read.append(buffer.data(), got);
      at += static_cast<std::int64_t>(got);
    }
    EXPECT_EQ(read, whole) << "in pieces of " << piece;
  }
  folder.append("UPLOADLG.DEF", k_john);
  EXPECT_EQ(log->size(), static_cast<std::int64_t>(whole.size() + k_john.size()));
}

// One run of the board's folder: open, purge pass and rotation, as the run does them.
RotationResult whole_run(FakeFolder& folder) {
  RunFiles files(folder, 16);
  files.open_upload_log();
  files.open_work_file();
  files.purge().pass("JOHN", [] {});
  RotationResult result = rotate(files, folder, {"JOHN", [] {}});
  files.close_all();
  return result;
}

// A run cut at each call of its rotation, as a kill would leave the folder (nothing after the
// cut runs, no guard undoes anything), with and without the exchange. Where it is cut the board
// writes a line through a descriptor it opened before the run (with the exchange: without it,
// once the work file has the log's name that descriptor's file has no name any more) and one
// by the log's name. The next run then puts every line into the log, in order, once each; and
// a third run finds nothing left to put in.
// Where the file system keeps no notes, the record file beside the logs stands in for them.
struct CutCase {
  bool exchange_refused;
  bool notes_refused;
};

class CarriedAfterACut : public ::testing::TestWithParam<CutCase> {};

TEST_P(CarriedAfterACut, TheNextRunPutsEveryLineIntoTheLogInOrder) {
  const bool exchange_refused = GetParam().exchange_refused;
  const bool notes_refused = GetParam().notes_refused;
  const std::string log = k_mary + k_john + k_bob;
  const std::string kept = k_mary + k_bob;
  int calls = 0;
  {
    FakeFolder reference;
    reference.add_file("UPLOADLG.DEF", log, 0640);
    reference.add_file("UPLOADLG.BAK", "previous\r\n");
    reference.refuse_exchange(exchange_refused);
    reference.refuse_notes(notes_refused);
    RunFiles files(reference, 16);
    files.open_upload_log();
    files.open_work_file();
    files.purge().pass("JOHN", [] {});
    reference.forget_calls();
    rotate(files, reference, {"JOHN", [] {}});
    calls = static_cast<int>(reference.calls().size());
    files.close_all();
  }
  ASSERT_GT(calls, 20);
  for (int cut = 1; cut <= calls; ++cut) {
    SCOPED_TRACE("cut at call " + std::to_string(cut));
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", log, 0640);
    folder.add_file("UPLOADLG.BAK", "previous\r\n");
    folder.refuse_exchange(exchange_refused);
    folder.refuse_notes(notes_refused);
    const std::unique_ptr<platform::File> board = folder.open_as_board("UPLOADLG.DEF");
    std::unique_ptr<FakeFolder> left;
    struct Cut {};
    bool wrote = false;
    {
      RunFiles files(folder, 16);
      files.open_upload_log();
      files.open_work_file();
      files.purge().pass("JOHN", [] {});
      folder.forget_calls();
      folder.before_each_call([&](std::size_t number, const std::string&) {
        if (static_cast<int>(number) != cut || wrote) return;
        wrote = true;
        if (!exchange_refused) {
          const platform::Piece piece{k_pete.data(), k_pete.size()};
          board->write({&piece, 1});
        }
        folder.append("UPLOADLG.DEF", k_ann);
        left = folder.left_behind();
        throw Cut{};
      });
      try {
        rotate(files, folder, {"JOHN", [] {}});
      } catch (const Cut&) {
      }
      folder.before_each_call(nullptr);
      ASSERT_TRUE(left) << "the run was never cut";
    }
    ASSERT_TRUE(left->bytes("UPLOADLG.DEF"));
    const RotationResult next = whole_run(*left);
    EXPECT_FALSE(next.failure);
    EXPECT_EQ(next.lines_left_in_backup, 0);
    const std::string expected = kept + (exchange_refused ? "" : k_pete) + k_ann;
    EXPECT_EQ(left->bytes("UPLOADLG.DEF"), expected)
        << "the backup after the cut run held what the log lacked";
    // The backup is the log as it was: the carried lines in it too.
    const std::string backup = left->bytes("UPLOADLG.BAK").value_or("");
    EXPECT_NE(backup.find(k_ann), std::string::npos) << backup;
    // Nothing is left to carry: a third run puts nothing in twice.
    left->append("UPLOADLG.DEF", k_john);
    whole_run(*left);
    EXPECT_EQ(left->bytes("UPLOADLG.DEF"), expected);
    if (notes_refused) {
      EXPECT_FALSE(left->bytes(std::string(k_record_draft_name)));
    }
  }
}

// The run that carries lines is cut too, at each call of its rotation (its backup is a copy
// of the log with the carried lines, made first): the run after it still puts every line into
// the log, in order, once each.
class CarryingRunCut : public ::testing::TestWithParam<bool> {};

TEST_P(CarryingRunCut, LeavesTheLinesForTheNextRun) {
  const bool notes_refused = GetParam();
  const std::string log = k_mary + k_john + k_bob;
  const std::string one_more = "01-07-90 FILE7.ZIP SUE\r\n";
  // A folder as a run killed right after the exchange left it, the board having written a
  // line through its descriptor and one by the log's name.
  const auto cut_first = [&]() {
    FakeFolder folder;
    folder.refuse_notes(notes_refused);
    folder.add_file("UPLOADLG.DEF", log, 0640);
    folder.add_file("UPLOADLG.BAK", "previous\r\n");
    const std::unique_ptr<platform::File> board = folder.open_as_board("UPLOADLG.DEF");
    std::unique_ptr<FakeFolder> left;
    struct Cut {};
    RunFiles files(folder, 16);
    files.open_upload_log();
    files.open_work_file();
    files.purge().pass("JOHN", [] {});
    folder.on_call("exchange UPLOADLG.BAK UPLOADLG.DEF", [&] {
      const platform::Piece piece{k_pete.data(), k_pete.size()};
      board->write({&piece, 1});
      folder.append("UPLOADLG.DEF", k_ann);
      left = folder.left_behind();
      throw Cut{};
    });
    try {
      rotate(files, folder, {"JOHN", [] {}});
    } catch (const Cut&) {
    }
    files.close_all();
    return left;
  };
  int calls = 0;
  {
    std::unique_ptr<FakeFolder> reference = cut_first();
    RunFiles files(*reference, 16);
    files.open_upload_log();
    ASSERT_GT(files.carry().count, 0) << "nothing to carry after the cut";
    files.open_work_file();
    files.purge().pass("JOHN", [] {});
    reference->forget_calls();
    rotate(files, *reference, {"JOHN", [] {}});
    calls = static_cast<int>(reference->calls().size());
    files.close_all();
  }
  for (int cut = 1; cut <= calls; ++cut) {
    SCOPED_TRACE("the carrying run cut at call " + std::to_string(cut));
    std::unique_ptr<FakeFolder> folder = cut_first();
    std::unique_ptr<FakeFolder> left;
    struct Cut {};
    bool wrote = false;
    {
      RunFiles files(*folder, 16);
      files.open_upload_log();
      files.open_work_file();
      files.purge().pass("JOHN", [] {});
      folder->forget_calls();
      folder->before_each_call([&](std::size_t number, const std::string&) {
        if (static_cast<int>(number) != cut || wrote) return;
        wrote = true;
        folder->append("UPLOADLG.DEF", one_more);
        left = folder->left_behind();
        throw Cut{};
      });
      try {
        rotate(files, *folder, {"JOHN", [] {}});
      } catch (const Cut&) {
      }
      folder->before_each_call(nullptr);
    }
    ASSERT_TRUE(left);
    whole_run(*left);
    EXPECT_EQ(left->bytes("UPLOADLG.DEF"), k_mary + k_bob + k_pete + k_ann + one_more);
  }
}

INSTANTIATE_TEST_SUITE_P(ExchangeOrNot, CarriedAfterACut,
                         ::testing::Values(CutCase{false, false}, CutCase{true, false},
                                           CutCase{false, true}, CutCase{true, true}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           return std::string(info.param.exchange_refused ? "WithoutTheExchange"
                                                                          : "WithTheExchange") +
                                  (info.param.notes_refused ? "NoNotes" : "");
                         });

INSTANTIATE_TEST_SUITE_P(NotesOrNone, CarryingRunCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "NoNotes" : "Notes");
                         });

// A read of the late lines that fails once, at any of them, and succeeds when the rotation
// reads again: what went in before the failure is not put in again, and nothing is lost.
TEST(LateLinesRetried, AFailedReadNeverRepeatsWhatWentIn) {
  const std::string late = k_bob + k_pete + k_john + k_ann;
  for (int failing = 1; failing <= 6; ++failing) {
    SCOPED_TRACE("the late lines' read " + std::to_string(failing) + " fails");
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", k_mary, 0640);
    const std::unique_ptr<platform::File> board = folder.open_as_board("UPLOADLG.DEF");
    RunFiles files(folder, 16);
    files.open_upload_log();
    files.open_work_file();
    files.purge().pass("JOHN", [] {});
    bool exchanged = false;
    int reads = 0;
    folder.on_call("exchange UPLOADLG.BAK UPLOADLG.DEF", [&] {
      const platform::Piece piece{late.data(), late.size()};
      board->write({&piece, 1});
      exchanged = true;
    });
    folder.before_each_call([&](std::size_t, const std::string& call) {
      if (exchanged && call.starts_with("read UPLOADLG.DEF ") && ++reads == failing) {
        fault::raise_fault(fault::k_fault_disk_full);
      }
    });
    const RotationResult result = rotate(files, folder, {"JOHN", [] {}});
    folder.before_each_call(nullptr);
    files.close_all();
    // What did not go in stays in the backup log, for the next run: none of it twice.
    const std::string new_log = folder.bytes("UPLOADLG.DEF").value_or("");
    for (const std::string& line : {k_bob, k_pete, k_ann}) {
      std::size_t times = 0;
      for (std::size_t at = new_log.find(line); at != std::string::npos;
           at = new_log.find(line, at + 1)) {
        ++times;
      }
      EXPECT_LE(times, 1u) << "put in twice: " << new_log;
    }
    EXPECT_TRUE(new_log == k_mary + k_bob + k_pete + k_ann || result.failure) << new_log;
    EXPECT_EQ(new_log.substr(0, k_mary.size()), k_mary);
    EXPECT_EQ(folder.bytes("UPLOADLG.BAK"), k_mary + late);
    folder.append("UPLOADLG.DEF", k_john);
    whole_run(folder);
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), k_mary + k_bob + k_pete + k_ann);
  }
}

// A line the board writes in two parts, the second some ticks later (here after more ticks
// than a fixed spell gave it): while the log keeps changing it is waited for, and lands whole;
// a log that has been still for a while costs no wait, its unfinished line being its last.
struct HalfLineCase {
  const char* label;
  bool late;         // after the exchange (else: the last line of a log that did not grow)
  double age;        // how long ago the board last changed the log
  int rest_at_tick;  // 0: never
  std::string new_log;
  int ticks;
};

void PrintTo(const HalfLineCase& c, std::ostream* out) {
  *out << c.label;
}

class HalfLine : public ::testing::TestWithParam<HalfLineCase> {};

TEST_P(HalfLine, IsWaitedForOnlyWhileTheLogIsBeingWritten) {
  const HalfLineCase& c = GetParam();
  const std::string half = k_pete.substr(0, 12);
  const std::string rest = k_pete.substr(12);
  FakeFolder folder;
  folder.add_file("UPLOADLG.DEF", k_mary + (c.late ? "" : half), 0640);
  folder.set_age("UPLOADLG.DEF", c.age);
  const std::unique_ptr<platform::File> board = folder.open_as_board("UPLOADLG.DEF");
  const auto board_writes = [&](const std::string& bytes) {
    const platform::Piece piece{bytes.data(), bytes.size()};
    board->write({&piece, 1});
  };
  RunFiles files(folder, 16);
  files.open_upload_log();
  files.open_work_file();
  files.purge().pass("JOHN", [] {});
  if (c.late) folder.on_call("exchange UPLOADLG.BAK UPLOADLG.DEF", [&] { board_writes(half); });
  int ticks = 0;
  const Handover handover{nullptr, nullptr, [&] {
                            if (++ticks == c.rest_at_tick) board_writes(rest);
                          }};
  const RotationResult result = rotate(files, folder, {"JOHN", [] {}}, nullptr, handover);
  files.close_all();
  EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), c.new_log);
  EXPECT_EQ(ticks, c.ticks);
  EXPECT_EQ(result.lines_left_in_backup, c.new_log == k_mary && c.late ? 1 : 0);
}

std::vector<HalfLineCase> half_line_cases() {
  const std::string half = k_pete.substr(0, 12);
  const int spell = k_append_spell_ticks;
  return {
      {"LateWhileWritten", true, 0.2, 25, k_mary + k_pete, 25 + spell},
      {"LateNeverFinished", true, 0.2, 0, k_mary, k_line_wait_ticks},
      {"LateOfAStillLog", true, 5.0, 30, k_mary, 0},
      {"LastLineWhileWritten", false, 0.2, 25, k_mary + k_pete, 25 + k_quiet_ticks},
      {"LastLineOfAStillLog", false, 5.0, 30, k_mary + half + "\r\n", 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, HalfLine, ::testing::ValuesIn(half_line_cases()),
                         [](const ::testing::TestParamInfo<HalfLineCase>& info) {
                           return std::string(info.param.label);
                         });

// "error!" in the rotation's checks leaves the work file behind holding every line the pass
// kept, the unfinished last line of a log the board no longer writes included.
TEST(WorkFileLeftByTheChecks, HoldsTheUnfinishedLastLine) {
  const std::string half = k_pete.substr(0, 12);
  FakeFolder folder;
  folder.add_file("UPLOADLG.DEF", k_mary + k_john + half, 0640);
  folder.set_age("UPLOADLG.DEF", 5.0);
  folder.add_directory("UPLOADLG.BAK");
  RunFiles files(folder, 16);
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
  EXPECT_EQ(raised, fault::k_fault_file_exists);
  EXPECT_EQ(folder.bytes("TEMPUP.$$D"), k_mary + half + "\r\n");
  EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), k_mary + k_john + half);
}

// Where the disk has less room than the old log takes, a file system that cannot exchange
// names (so the old log would be copied) is found out before anything changes: "error!"
// with both logs as they were. One that can exchange them rotates as ever.
TEST(RoomForTheCopy, IsCheckedBeforeTheFirstChange) {
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "without the exchange" : "with the exchange");
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", k_mary + k_john, 0640);
    folder.add_file("UPLOADLG.BAK", "previous\r\n");
    folder.refuse_exchange(refused);
    folder.set_room(10);
    RunFiles files(folder, 16);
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
    EXPECT_EQ(raised, refused ? fault::k_fault_disk_full : 0);
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), refused ? k_mary + k_john : k_mary);
    EXPECT_EQ(folder.bytes("UPLOADLG.BAK"), refused ? "previous\r\n" : k_mary + k_john);
    EXPECT_FALSE(folder.bytes("TEMPUP.$$C"));
  }
}

// A backup that holds lines past its record's point, and was changed before that point since
// (the sysop edited it), may hold lines the log lacks that no record can place any more: the run
// stops before its first change, and both logs stay as they were. Unedited, the same backup's
// lines go into the log.
TEST(EditedBackup, IsNeverReplaced) {
  for (const bool edited : {true, false}) {
    SCOPED_TRACE(edited ? "edited" : "as the run left it");
    FakeFolder folder;
    const std::string old_log = k_mary + k_john;
    const std::string backup = old_log + k_bob;
    folder.add_file("UPLOADLG.DEF", k_mary + k_ann, 0640);
    folder.add_file("UPLOADLG.BAK", backup);
    RotationRecord record;
    {
      const std::unique_ptr<platform::File> log = folder.open_input("UPLOADLG.DEF");
      const std::unique_ptr<platform::File> old = folder.open_input("UPLOADLG.BAK");
      const auto at = static_cast<std::int64_t>(old_log.size());
      record = {log->identity(),
                static_cast<std::int64_t>(k_mary.size()),
                at,
                -1,
                check_before(*old, at),
                false,
                "JOHN"};
    }
    std::string on_disk = backup;
    if (edited) {
      on_disk[0] = 'X';
      folder.put_in_place("UPLOADLG.BAK", on_disk);
    }
    folder.set_note_of("UPLOADLG.BAK", std::string(k_record_key), encode_record(record));
    int raised = 0;
    try {
      whole_run(folder);
    } catch (const fault::Fault& fault) {
      raised = fault.number;
      EXPECT_EQ(fault.reason.refusal, fault::Refusal::edited_since_record);
      EXPECT_EQ(fault.reason.name, "UPLOADLG.BAK");
    }
    EXPECT_EQ(raised, edited ? fault::k_fault_access_error : 0);
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), edited ? k_mary + k_ann : k_mary + k_bob + k_ann);
    if (edited) {
      EXPECT_EQ(folder.bytes("UPLOADLG.BAK"), on_disk);
    }
  }
}

}  // namespace
}  // namespace ulpurge::log
