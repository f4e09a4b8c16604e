#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

#include "log/rotation_record.h"
#include "name/target_name.h"
#include "platform/posix_folder.h"
#include "platform/tick_clock.h"
#include "support/fake_clock.h"
#include "support/fake_folder.h"
#include "support/fake_tone.h"
#include "support/folder_contents.h"
#include "support/no_memory.h"
#include "support/recording_display.h"
#include "support/scratch_folder.h"

namespace ulpurge::run {
namespace {

using test_support::NoMemory;
using test_support::read_file;
using test_support::write_file;

class FakeHost final : public Host {
 public:
  // The break request is found at this break check (counted from 0), if any.
  int break_at = -1;
  int break_checks = 0;
  std::vector<std::string> events;

  bool take_break_request() override { return break_checks++ == break_at; }
  void discard_typeahead() override { events.push_back("discard"); }
  void show_cursor() override { events.push_back("show cursor"); }
};

// Hands everything on to the tone device, and lets the test look at every wait for silence.
class WatchedTone final : public platform::ToneDevice {
 public:
  WatchedTone(platform::ToneDevice& tone, std::function<void()> at_wait)
      : tone_(tone), at_wait_(std::move(at_wait)) {}
  void start(std::span<platform::Tone> queue) override { tone_.start(queue); }
  void play(unsigned divisor, double seconds) override { tone_.play(divisor, seconds); }
  std::size_t pending() override { return tone_.pending(); }
  void wait_until_silent() override {
    at_wait_();
    tone_.wait_until_silent();
  }
  void drop_queued() override { tone_.drop_queued(); }
  void shut_down() override { tone_.shut_down(); }

 private:
  platform::ToneDevice& tone_;
  std::function<void()> at_wait_;
};

// Each run in a fresh scratch folder of its own.
class RunSequenceTest : public test_support::ScratchFolderTest {
 protected:
  // Runs the whole sequence for `tail`; gives the printed lines, the last one unfinished. How
  // it ended is in end_.
  std::vector<std::string> run(std::string_view tail, std::pmr::memory_resource* memory = nullptr,
                               platform::Folder* board = nullptr) {
    const auto at_wait = [this] {
      if (at_each_wait_) at_each_wait_();
    };
    platform::WatchedTickClock clock(clock_, at_wait);
    WatchedTone tone(tone_, at_wait);
    console::Sound sound(clock, tone, memory ? memory : std::pmr::get_default_resource());
    console::Screen screen(80, 25);
    console::Console console(screen, display_, [&sound] { sound.queue_tone(); });
    platform::PosixFolder posix_folder;
    platform::Folder& folder = board ? *board : posix_folder;
    log::RunFiles files(folder);
    RunSequence sequence({console, sound, files, folder, host_});
    end_ = sequence.execute(name::target_name(tail));
    // The end sequence has closed the files: the work file may go.
    EXPECT_FALSE(files.upload_log());
    EXPECT_FALSE(files.work_file());
    return display_.lines;
  }

  FakeHost host_;
  RunEnd end_;
  test_support::RecordingDisplay display_;
  test_support::FakeClock clock_;
  test_support::FakeTone tone_{clock_};
  // Runs at every tick the run waits for and at every wait for silence.
  std::function<void()> at_each_wait_;
};

std::string log_line(std::string_view name) {
  return "FILE.ZIP     120126" + std::string(name) + "   100  a file\r\n";
}

TEST_F(RunSequenceTest, EveryMessageIsBreakCheckedOnce) {
  struct Case {
    std::string_view what;
    std::string_view tail;
    bool with_log;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"usage",
       " x",
       false,
       {" Enter Name to delete on command line", " Like............: ULPURGE.EXE MYNAME", "", ""}},
      {"missing log", " john", false, {"No UPLOADLG.DEF File Found", ""}},
      {"purge",
       " john",
       true,
       {std::string(k_banner), "", "WORKING", " Found....: JOHN", " Found....: JOHN", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = FakeHost{};
    display_ = test_support::RecordingDisplay{};
    std::filesystem::remove("UPLOADLG.DEF");
    std::filesystem::remove("UPLOADLG.BAK");
    if (c.with_log)
      write_file("UPLOADLG.DEF", log_line("JOHN") + log_line("MARY") + log_line("JOHN"));
    EXPECT_EQ(run(c.tail), c.lines);
    // One check as the run's first step, then one per message; the last line is unfinished.
    EXPECT_EQ(host_.break_checks, static_cast<int>(c.lines.size()));
    EXPECT_TRUE(host_.events.empty());
    EXPECT_EQ(end_.kind, fault::EndingKind::ended);
  }
}

// A break ends the process by the interrupt, every other ending with status 0; a failure
// says why once the screen is done, and a run that did not fail says nothing more.
TEST_F(RunSequenceTest, EachEndingSaysHowItEndedAndWhyItFailed) {
  const std::string log = log_line("JOHN") + log_line("MARY");
  struct Case {
    std::string_view what;
    std::string_view tail;
    std::string log;     // empty: no upload log
    std::string backup;  // empty: no backup log
    mode_t backup_mode = 0644;
    bool work_file_is_a_folder = false;
    int break_at = -1;
    fault::EndingKind kind = fault::EndingKind::ended;
    std::vector<std::string> after_end = {};
  };
  const Case cases[] = {
      {"usage", " x", "", ""},
      {"a completed purge", " john", log, ""},
      {"an unchanged log", " john", log, log},
      {"a missing upload log",
       " john",
       "",
       "",
       0644,
       false,
       -1,
       fault::EndingKind::ended,
       {"ulpurge: cannot open the upload log UPLOADLG.DEF: No such file or directory (cd to the "
        "board's folder)"}},
      {"a line too long",
       " john",
       log_line("JOHN") + std::string(32'751, 'x') + "\r\n",
       "",
       0644,
       false,
       -1,
       fault::EndingKind::ended,
       {"ulpurge: cannot purge the upload log into the work file: a line is longer than 32,750 "
        "bytes (shorten that line)"}},
      {"a read-only backup log",
       " john",
       log,
       "x",
       0444,
       false,
       -1,
       fault::EndingKind::ended,
       {"ulpurge: cannot replace the backup log UPLOADLG.BAK: it is read-only (chmod u+w "
        "UPLOADLG.BAK)"}},
      {"a folder named like the work file",
       " john",
       log,
       "",
       0644,
       true,
       -1,
       fault::EndingKind::ended,
       {"ulpurge: cannot open the work file TEMPUP.$$D: Is a directory (remove it and run "
        "again)"}},
      // A name typed wrong replaces the backup all the same: that is said, and only then.
      {"a completed run that removed nothing",
       " smyth",
       log,
       "",
       0644,
       false,
       -1,
       fault::EndingKind::ended,
       {"ulpurge: no line of SMYTH was found; UPLOADLG.BAK now holds the log as it was"}},
      {"a completed run that removed nothing and replaced a backup",
       " john smyth",
       log,
       "x",
       0644,
       false,
       -1,
       fault::EndingKind::ended,
       {"ulpurge: no line of JOHN SMYTH was found; UPLOADLG.BAK now holds the log as it was (the "
        "backup before it is gone)"}},
      {"a completed purge that replaced a backup", " john", log, "x"},
      // Checks: the run's first, the two usage lines, the common exit's empty line.
      {"a break during the usage beeps", " x", "", "", 0644, false, 3, fault::EndingKind::broken},
      {"a break at the first report", " john", log, "", 0644, false, 4, fault::EndingKind::broken},
      {"a break after the last message",
       " john",
       "",
       "",
       0644,
       false,
       2,
       fault::EndingKind::ended,
       {"ulpurge: cannot open the upload log UPLOADLG.DEF: No such file or directory (cd to the "
        "board's folder)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = FakeHost{};
    display_ = test_support::RecordingDisplay{};
    host_.break_at = c.break_at;
    std::filesystem::remove_all("UPLOADLG.DEF");
    std::filesystem::remove_all("UPLOADLG.BAK");
    std::filesystem::remove_all("TEMPUP.$$D");
    if (!c.log.empty()) write_file("UPLOADLG.DEF", c.log);
    if (!c.backup.empty()) {
      write_file("UPLOADLG.BAK", c.backup);
      std::filesystem::permissions("UPLOADLG.BAK",
                                   static_cast<std::filesystem::perms>(c.backup_mode));
    }
    if (c.work_file_is_a_folder) std::filesystem::create_directory("TEMPUP.$$D");
    run(c.tail);
    EXPECT_EQ(end_.kind, c.kind);
    EXPECT_EQ(end_.after_end, c.after_end);
  }
}

// Once the new log has the log's name the run cannot be undone: a failure after that, or lines
// that reached the old log too late to follow, end the run as a completed one, without "error!",
// and are said once the terminal is back.
TEST_F(RunSequenceTest, WhatHappensAfterTheNewLogHasTheNameEndsAsACompletedRun) {
  struct Case {
    std::string_view what;
    std::function<void(test_support::FakeFolder&)> board;
    std::vector<std::string> after_end;
  };
  const Case cases[] = {
      {"the work file's close fails",
       [](test_support::FakeFolder& folder) {
         folder.fail("close TEMPUP.$$D", fault::k_fault_file_in_use);
       },
       // The folder in memory gives its faults no words of the system's.
       {"ulpurge: cannot rotate the logs: an unforeseen failure"}},
      // After the rotation the work file is the upload log: a failed close says so.
      {"the new log's close fails with the system's words",
       [](test_support::FakeFolder& folder) {
         folder.before_each_call([](std::size_t, const std::string& call) {
           if (call == "close TEMPUP.$$D") {
             fault::raise_fault(fault::k_fault_file_in_use,
                                fault::Reason{fault::Act::close, "TEMPUP.$$D", {}, EIO});
           }
         });
       },
       {"ulpurge: cannot close the upload log UPLOADLG.DEF: Input/output error"}},
      {"the board wrote to both logs at the exchange",
       [](test_support::FakeFolder& folder) {
         folder.on_call("exchange UPLOADLG.BAK UPLOADLG.DEF", [&folder] {
           folder.append("UPLOADLG.BAK", log_line("LATE"));
           folder.append("UPLOADLG.DEF", log_line("NEW"));
         });
       },
       {"ulpurge: 1 line that the board logged while the log changed hands stays in the backup "
        "log UPLOADLG.BAK until the next run, which puts it into the upload log in its place"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = FakeHost{};
    display_ = test_support::RecordingDisplay{};
    test_support::FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", log_line("JOHN") + log_line("MARY"));
    c.board(folder);
    const std::vector<std::string> lines = run(" john", nullptr, &folder);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "error!"), 0);
    EXPECT_EQ(lines.back(), "") << "the common exit's empty line ends the screen";
    EXPECT_EQ(end_.kind, fault::EndingKind::ended);
    EXPECT_EQ(end_.after_end, c.after_end);
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF").value_or("").substr(0, log_line("MARY").size()),
              log_line("MARY"))
        << "the new log holds the kept lines";
  }
}

// What a run before this one left in the backup log, by the record kept with it: lines a
// board wrote there after a finished run are put into the log and the run says that a board
// must open its log for each line; a backup edited since is left as it is, and said so.
TEST_F(RunSequenceTest, WhatARunBeforeLeftInTheBackupIsPutInOrLeftAndSaid) {
  const std::string old_log = log_line("MARY") + log_line("JOHN");
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "the backup edited" : "a board wrote on");
    host_ = FakeHost{};
    display_ = test_support::RecordingDisplay{};
    test_support::FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", log_line("MARY") + log_line("ANN"));
    folder.add_file("UPLOADLG.BAK", old_log + log_line("BOB"));
    std::unique_ptr<platform::File> log = folder.open_input("UPLOADLG.DEF");
    std::unique_ptr<platform::File> backup = folder.open_input("UPLOADLG.BAK");
    const auto from = static_cast<std::int64_t>(old_log.size());
    const log::RotationRecord record{log->identity(),
                                     static_cast<std::int64_t>(log_line("MARY").size()),
                                     from,
                                     -1,
                                     log::check_before(*backup, from) + (edited ? 1 : 0),
                                     true,
                                     "JOHN"};
    folder.set_note_of("UPLOADLG.BAK", std::string(log::k_record_key), log::encode_record(record));
    log.reset();
    backup.reset();
    run(" john", nullptr, &folder);
    EXPECT_EQ(end_.kind, fault::EndingKind::ended);
    const std::string said = ::testing::PrintToString(end_.after_end);
    EXPECT_NE(said.find(edited ? "was changed after the run" : "a board must open its log"),
              std::string::npos)
        << said;
    EXPECT_EQ(folder.bytes("UPLOADLG.DEF"),
              edited ? log_line("MARY") + log_line("ANN")
                     : log_line("MARY") + log_line("BOB") + log_line("ANN"));
  }
}

// The target's lines that reached the old log as it lost its name are shown once the
// rotation has handed back its result: a break acted on at that report ends the run with
// what the rotation found said all the same, and every file closed.
TEST_F(RunSequenceTest, ABreakAtTheLateLinesReportKeepsWhatTheRotationFound) {
  test_support::FakeFolder folder;
  folder.add_file("UPLOADLG.DEF", log_line("JOHN") + log_line("MARY"));
  folder.on_call("exchange UPLOADLG.BAK UPLOADLG.DEF", [&folder] {
    folder.append("UPLOADLG.BAK", log_line("JOHN") + log_line("LATE"));
    folder.append("UPLOADLG.DEF", log_line("NEW"));
  });
  // checks: start, banner, empty line, WORKING, the pass's Found, the late line's Found
  host_.break_at = 5;
  const std::vector<std::string> lines = run(" john", nullptr, &folder);
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(k_banner), "", "WORKING",
                                             " Found....: JOHN", ""}));
  EXPECT_EQ(end_.kind, fault::EndingKind::broken);
  ASSERT_EQ(end_.after_end.size(), 1u);
  EXPECT_NE(end_.after_end[0].find("1 line"), std::string::npos) << end_.after_end[0];
  // The rotation itself closed both logs: the end sequence finds nothing open.
  const std::vector<std::string> calls = folder.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close UPLOADLG.DEF"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close TEMPUP.$$D"), 1);
  EXPECT_EQ(folder.bytes("UPLOADLG.DEF"), log_line("MARY") + log_line("NEW"));
}

TEST_F(RunSequenceTest, ABreakEndsTheRunAtTheNextMessageWithoutShowingIt) {
  write_file("UPLOADLG.DEF", log_line("MARY") + log_line("JOHN") + log_line("JOHN"));
  host_.break_at = 4;  // checks: start, banner, empty line, WORKING, first Found
  EXPECT_EQ(run(" john"), (std::vector<std::string>{std::string(k_banner), "", "WORKING", ""}));
  EXPECT_EQ(host_.events, (std::vector<std::string>{"discard"}));
  EXPECT_EQ(end_.kind, fault::EndingKind::broken);
  EXPECT_TRUE(end_.after_end.empty());
  // Nothing was renamed: the upload log is as it was, the work file holds the kept lines so far.
  EXPECT_EQ(read_file("UPLOADLG.DEF"), log_line("MARY") + log_line("JOHN") + log_line("JOHN"));
  EXPECT_EQ(read_file("TEMPUP.$$D"), log_line("MARY"));
  EXPECT_FALSE(std::filesystem::exists("UPLOADLG.BAK"));
}

// The lines of a block are reported together, each still break-checked as its own message: a
// break at any of them ends the run there, the lines before it shown, the work file holding
// exactly the lines kept before it.
TEST_F(RunSequenceTest, ABreakAtAnyFoundLineLeavesTheLinesKeptBeforeIt) {
  const std::vector<std::string> names = {"MARY", "JOHN", "ANN", "BOB",
                                          "JOHN", "JOHN", "EVE", "JOHN"};
  std::string log;
  for (const std::string& name : names) log += log_line(name);
  int found = 0;
  std::string kept;
  for (const std::string& name : names) {
    if (name != "JOHN") {
      kept += log_line(name);
      continue;
    }
    SCOPED_TRACE("a break at Found line " + std::to_string(found + 1));
    std::filesystem::remove("TEMPUP.$$D");
    write_file("UPLOADLG.DEF", log);
    host_ = FakeHost{};
    display_ = test_support::RecordingDisplay{};
    host_.break_at = 4 + found;  // checks: start, banner, empty line, WORKING, then the Found
    std::vector<std::string> shown = {std::string(k_banner), "", "WORKING"};
    for (int line = 0; line < found; ++line) shown.push_back(" Found....: JOHN");
    shown.push_back("");
    EXPECT_EQ(run(" john"), shown);
    EXPECT_EQ(end_.kind, fault::EndingKind::broken);
    EXPECT_EQ(read_file("TEMPUP.$$D"), kept);
    EXPECT_EQ(read_file("UPLOADLG.DEF"), log);
    ++found;
  }
}

TEST_F(RunSequenceTest, ABreakBeforeTheFirstStepLeavesTheScreenUntouched) {
  host_.break_at = 0;
  EXPECT_EQ(run(" john"), (std::vector<std::string>{""}));
  EXPECT_TRUE(tone_.played.empty());
  EXPECT_EQ(end_.kind, fault::EndingKind::broken);
}

TEST_F(RunSequenceTest, AFaultInThePurgeSaysErrorAndLeavesTheLogsAlone) {
  const std::string log = log_line("JOHN") + std::string(32'751, 'x') + "\r\n" + log_line("MARY");
  write_file("UPLOADLG.DEF", log);
  EXPECT_EQ(run(" john"), (std::vector<std::string>{std::string(k_banner), "", "WORKING",
                                                    " Found....: JOHN", "error!", "", ""}));
  EXPECT_EQ(read_file("UPLOADLG.DEF"), log);
  EXPECT_EQ(read_file("TEMPUP.$$D"), "");
  EXPECT_FALSE(std::filesystem::exists("UPLOADLG.BAK"));
}

TEST_F(RunSequenceTest, AFaultInsideAHandlerGivesTheFatalReport) {
  // The tone queue cannot be had: the usage path's beep faults, and so does the missing-log
  // handler's beep after it.
  NoMemory no_memory;
  const auto lines = run(" x", &no_memory);
  EXPECT_EQ(lines, (std::vector<std::string>{" Enter Name to delete on command line",
                                             " Like............: ULPURGE.EXE MYNAME", "",
                                             "Error 7 at pgm-ctr: 180"}));
  EXPECT_EQ(host_.events, (std::vector<std::string>{"show cursor"}));
  EXPECT_TRUE(tone_.played.empty());
  EXPECT_EQ(end_.kind, fault::EndingKind::ended);
  // Both faults say why, the handler's too, each once.
  EXPECT_EQ(end_.after_end,
            (std::vector<std::string>{"ulpurge: cannot show the usage text: Cannot allocate memory",
                                      "ulpurge: cannot report the missing upload log: Cannot "
                                      "allocate memory"}));
}

// Whether everything printed has gone to the display's device: no text or line end after the
// last flush or repaint.
bool all_shown(const test_support::RecordingDisplay& display) {
  for (auto event = display.events.rbegin(); event != display.events.rend(); ++event) {
    if (event->starts_with("write out ") || event->starts_with("repaint ")) return true;
    if (event->starts_with("text ") || *event == "line end") return false;
  }
  return true;
}

// Nothing printed is left waiting for the display's deadline while the run beeps, pauses,
// waits for a tone or ends: every ending, the break and the fatal fault report.
TEST_F(RunSequenceTest, EverythingPrintedIsShownBeforeEveryWaitAndTheEnd) {
  struct Case {
    std::string_view what;
    std::string_view tail;
    std::string log;  // empty: no upload log
    int break_at = -1;
    bool no_memory = false;
    std::size_t waits_at_least;  // the ticks of beeps and pauses, tone waits, and the end
  };
  const Case cases[] = {
      {"usage, two beeps", " x", "", -1, false, 18},
      {"missing log, a beep and a pause", " john", "", -1, false, 28},
      {"purge", " john", log_line("JOHN") + log_line("MARY"), -1, false, 1},
      {"error after the purge, a pause", " john",
       log_line("JOHN") + std::string(32'751, 'x') + "\r\n", -1, false, 37},
      {"a break at the first report", " john", log_line("JOHN"), 4, false, 1},
      {"fatal report", " x", "", -1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = FakeHost{};
    display_ = test_support::RecordingDisplay{};
    std::vector<bool> shown_at_each;
    at_each_wait_ = [&] { shown_at_each.push_back(all_shown(display_)); };
    host_.break_at = c.break_at;
    std::filesystem::remove("UPLOADLG.DEF");
    std::filesystem::remove("UPLOADLG.BAK");
    if (!c.log.empty()) write_file("UPLOADLG.DEF", c.log);
    NoMemory no_memory;
    run(c.tail, c.no_memory ? &no_memory : nullptr);
    // And at the end, when the terminal is handed back.
    shown_at_each.push_back(all_shown(display_));
    EXPECT_GE(shown_at_each.size(), c.waits_at_least);
    EXPECT_EQ(shown_at_each, std::vector<bool>(shown_at_each.size(), true));
  }
  at_each_wait_ = nullptr;
}

}  // namespace
}  // namespace ulpurge::run
