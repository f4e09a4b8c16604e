// The endings that are not a completed purge: a missing upload log, the beeps and pauses that
// go with the short endings, the line that says why a run failed, a break request from the
// terminal, and termination by a signal.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board.h"

namespace ulpurge::e2e {
namespace {

const std::string k_def(k_upload_log);
const std::string k_bak(k_backup_log);
const std::string k_work(k_work_file);

TEST(Endings, AnUploadLogThatCannotBeOpenedEndsWithoutBannerOrEmptyRow) {
  struct Case {
    const char* label;
    Folder board;
  };
  const Case cases[] = {
      {"an empty folder", {}},
      {"only a backup log", {{k_bak, Entry::file("old\r\n")}}},
      {"a directory named like the upload log", {{k_def, Entry::directory()}}},
      {"a dangling symbolic link named like the upload log", {{k_def, Entry::symlink("gone")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = run_program(in_board({"JOHN"}, c.board));
    // In yellow, and no common exit: no grey row, the cursor stays below the message.
    EXPECT_TRUE(screen_shows(result.screen, {Row{std::string(k_missing_log)}}));
    EXPECT_EQ(result.screen.cursor_row, 2);
    EXPECT_EQ(result.screen.cursor_col, 1);
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(result.folder, c.board);
  }
}

TEST(Endings, BeepsAndPausesOfEachEnding) {
  const std::string log = crlf_lines({log_line("JOHN"), log_line("MARY")});
  struct Case {
    const char* label;
    Launch launch;
    int bells;
    int at_least_ms;  // a loose lower bound: the beeps and the pause are waited out
  };
  const Case cases[] = {
      {"usage: two beeps", in_board({}, {}), 2, 800},
      {"missing upload log: a beep and a second", in_board({"JOHN"}, {}), 1, 1200},
      {"failed rotation: two seconds",
       in_board({"JOHN"}, {{k_def, Entry::file(log)}, {k_bak, Entry::file("x", 0444)}}), 0, 1900},
      {"refused work file: two seconds",
       in_board({"JOHN"}, {{k_def, Entry::file(log)}, {k_work, Entry::directory()}}), 0, 1900},
      {"normal run: silent", in_board({"JOHN"}, {{k_def, Entry::file(log)}}), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = run_program(c.launch);
    EXPECT_EQ(result.screen.bells, c.bells);
    EXPECT_GE(result.elapsed.count(), c.at_least_ms);
    EXPECT_TRUE(ended_cleanly(result));
  }
}

TEST(Endings, TheBeepsComeAfterTheUsageTextAndBeforeTheMissingLogMessage) {
  const Result usage = run_program(in_board({}, {}));
  const std::string& shown = usage.terminal_bytes;
  ASSERT_NE(shown.find(k_usage_2), std::string::npos);
  ASSERT_NE(shown.find('\a'), std::string::npos);
  EXPECT_LT(shown.find(k_usage_2), shown.find('\a'));
  const Result missing = run_program(in_board({"JOHN"}, {}));
  const std::string& missing_shown = missing.terminal_bytes;
  ASSERT_NE(missing_shown.find('\a'), std::string::npos);
  ASSERT_NE(missing_shown.find(k_missing_log), std::string::npos);
  EXPECT_LT(missing_shown.find('\a'), missing_shown.find(k_missing_log));
}

// A break asked for from the terminal: the interrupt signal, or the interrupt key typed.
Launch break_when(Launch launch, bool typed, const std::string& seen, int after_ms) {
  if (typed) {
    launch.typing = TimedTyping{"\x03", {after_ms, seen}};
  } else {
    launch.signal = TimedSignal{SIGINT, {after_ms, seen}};
  }
  return launch;
}

// The cells keep the run's colours, but the colour setting was the run's own: the shell's
// prompt afterwards comes out in the terminal's default colours however the run ended.
TEST(Endings, TextWrittenAfterTheRunComesOutInTheTerminalsOwnColours) {
  const std::string log = crlf_lines({log_line("JOHN"), log_line("MARY")});
  const Folder board = {{k_def, Entry::file(log)}};
  struct Case {
    const char* label;
    Launch launch;
    EndedBy by = EndedBy::status_0;
  };
  const Case cases[] = {
      {"normal run", in_board({"JOHN"}, board)},
      {"usage", in_board({}, board)},
      {"missing upload log", in_board({"JOHN"}, {})},
      {"unchanged log", in_board({"JOHN"}, {{k_def, Entry::file(log)}, {k_bak, Entry::file(log)}})},
      {"failed rotation",
       in_board({"JOHN"}, {{k_def, Entry::file(log)}, {k_bak, Entry::file("x", 0444)}})},
      {"interrupt key during the usage beeps",
       break_when(in_board({}, board), true, std::string(k_usage_2), 150), EndedBy::interrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch = c.launch;
    launch.printed_after = k_prompt;
    const Result result = run_program(launch);
    EXPECT_TRUE(printed_in_default_colours(result));
    EXPECT_TRUE(ended_cleanly(result, c.by));
  }
}

const std::string k_why_missing_log =
    "ulpurge: cannot open the upload log UPLOADLG.DEF: No such file or directory (cd to the "
    "board's folder)";

// A break during a beep ends the run at the next message, which is not shown, goes through the
// rest of its ending, and ends the process by SIGINT, so that a shell's loop stops there.
TEST(Endings, ABreakDuringABeepEndsBeforeTheNextMessageAndByTheInterrupt) {
  const Folder board = {{k_def, Entry::file(crlf_lines({log_line("JOHN")}))}};
  const std::vector<Row> usage = {Row{std::string(k_usage_1)}, Row{std::string(k_usage_2)}};
  struct Case {
    const char* label;
    Launch launch;
    std::vector<Row> rows;  // without the message the break came before
    int cursor_row;
    std::string why;  // on standard error once the terminal is back
  };
  const Case cases[] = {
      {"SIGINT during the usage beeps", break_when(in_board({}, board), false, "MYNAME", 150),
       usage, 3, ""},
      {"the interrupt key during the usage beeps",
       break_when(in_board({}, board), true, "MYNAME", 150), usage, 3, ""},
      // The log could not be opened all the same: that is said.
      {"SIGINT during the missing log's beep",
       break_when(in_board({"JOHN"}, {}), false, "\a", 50),
       {},
       1,
       k_why_missing_log + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = run_program(c.launch);
    EXPECT_TRUE(screen_shows(result.screen, c.rows));
    EXPECT_EQ(result.screen.cursor_row, c.cursor_row);
    EXPECT_EQ(result.screen.cursor_col, 1);
    EXPECT_TRUE(ended_cleanly(result, EndedBy::interrupt));
    EXPECT_EQ(result.folder, c.launch.folder);
    EXPECT_EQ(result.stderr_bytes, c.why);
  }
}

// The interrupt key after the last message that checks for a break ends nothing: the run ends
// as it would have, with status 0.
TEST(Endings, ABreakThatEndsNothingChangesNothing) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "interrupt key" : "SIGINT");
    const Result result =
        run_program(break_when(in_board({"JOHN"}, {}), typed, std::string(k_missing_log), 100));
    EXPECT_TRUE(screen_shows(result.screen, {Row{std::string(k_missing_log)}}));
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(result.stderr_bytes, k_why_missing_log + "\n");
  }
}

// Once the terminal has been handed back, a failure says why: one line on standard error,
// after the bytes that put the terminal back, so that it stands below the screen in the
// shell's own colours. A refused start touches no terminal: the line is all there is.
TEST(Endings, AFailureSaysWhyInOneLineOnceTheTerminalIsBack) {
  const std::string log = crlf_lines({log_line("JOHN"), log_line("MARY")});
  Launch unwritable = in_board({"JOHN"}, {{k_def, Entry::file(log)}});
  // Root may write any folder: the run acts as another user where the test is root.
  unwritable.prepare = [](const std::filesystem::path& folder) {
    std::filesystem::permissions(folder.parent_path(), std::filesystem::perms(0755));
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
  };
  if (::geteuid() == 0) unwritable.as_user = Launch::User{64'003, 64'003};
  Launch too_large = in_board({"JOHN"}, {{k_def, Entry::file(log)}});
  too_large.cols = 1200;
  too_large.rows = 40;
  struct Case {
    const char* label;
    Launch launch;
    std::string why;
    bool refused = false;  // at start, before the terminal is touched
  };
  Launch too_large_on_one_terminal = too_large;
  too_large_on_one_terminal.stdout_to = Stream::terminal;
  const std::string too_large_why =
      "ulpurge: cannot draw the screen on this terminal: 1200 columns by 40 rows is more than "
      "1000 on a side (make the window smaller)";
  const Case cases[] = {
      {"a missing upload log", in_board({"JOHN"}, {}), k_why_missing_log},
      {"a read-only backup log",
       in_board({"JOHN"}, {{k_def, Entry::file(log)}, {k_bak, Entry::file("x", 0444)}}),
       "ulpurge: cannot replace the backup log UPLOADLG.BAK: it is read-only (chmod u+w "
       "UPLOADLG.BAK)"},
      {"a directory named as the backup log",
       in_board({"JOHN"}, {{k_def, Entry::file(log)}, {"uploadlg.bak", Entry::directory()}}),
       "ulpurge: cannot replace the backup log uploadlg.bak: it is a directory (move it out of "
       "the board's folder)"},
      {"a folder the sysop may not write", unwritable,
       "ulpurge: cannot create the work file TEMPUP.$$D in this folder: Permission denied (the "
       "board's folder must be writable by you)"},
      {"a terminal too large", too_large, too_large_why, true},
      // Standard output on the same terminal: the refusal leaves the cursor after its text, and
      // the line starts on a line of its own.
      {"a terminal too large, standard output on it", too_large_on_one_terminal, too_large_why,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch = c.launch;
    launch.stderr_to = Stream::terminal;
    const Result result = run_program(launch);
    const std::string line = c.why + "\r\n";
    if (c.refused && launch.stdout_to == Stream::terminal) {
      EXPECT_EQ(result.terminal_bytes, "Program too big\r\n" + line);
      EXPECT_TRUE(result.exited_with(0));
      continue;
    }
    if (c.refused) {
      EXPECT_EQ(result.stdout_bytes, "Program too big");
      EXPECT_EQ(result.terminal_bytes, line);
      EXPECT_TRUE(result.exited_with(0));
      continue;
    }
    const std::string restore = "\x1b[0m\x1b[?7h\x1b[?25h";
    EXPECT_TRUE(result.terminal_bytes.ends_with(restore + line)) << testing::PrintToString(
        result.terminal_bytes.substr(result.terminal_bytes.size() -
                                     std::min<std::size_t>(300, result.terminal_bytes.size())));
    EXPECT_TRUE(ended_cleanly(result));
    // The logs are as they were (a work file holds the purge when it could be made).
    for (const std::string& name : {k_def, k_bak}) {
      const auto was = launch.folder.find(name);
      EXPECT_EQ(result.file(name), was == launch.folder.end()
                                       ? std::nullopt
                                       : std::optional<std::string>(was->second.bytes))
          << name;
    }
  }
}

TEST(Endings, ABreakDuringThePurgeLeavesTheUploadLogAndTheWorkFile) {
  // One kept line, then report lines, many more than one buffer of the plain lines (TERM=dumb,
  // so that every line is written): the terminal is not read from the first report on, so the
  // run is held writing the next buffer, in the middle of the purge, when the break comes. The
  // work file holds the kept line whenever the break lands.
  std::vector<std::string> lines(50000, log_line("JOHN"));
  lines.insert(lines.begin(), log_line("MARY"));
  const Folder board = {{k_def, Entry::file(crlf_lines(lines))}};
  Launch launch = break_when(in_board({"JOHN"}, board), false, "Found", 50);
  launch.env = {{"TERM", "dumb"}};
  launch.stderr_to = Stream::terminal;
  launch.stop_reading = Trigger{0, "Found"};
  launch.fill_when_reading_stops = true;
  launch.read_again_after_ms = 150;
  const Result result = run_program(launch);
  EXPECT_TRUE(ended_cleanly(result, EndedBy::interrupt));
  EXPECT_EQ(result.file(k_def), board.at(k_def).bytes);
  EXPECT_EQ(result.file(k_work), crlf_lines({log_line("MARY")}));
  EXPECT_EQ(result.file(k_bak), std::nullopt);
  EXPECT_EQ(result.terminal_bytes.find(k_error), std::string::npos);
}

TEST(Endings, KeysTypedAheadStayForTheShellUnlessABreakEndsTheRun) {
  const std::string missing(k_missing_log);
  struct Case {
    const char* label;
    Launch launch;
    TimedTyping typing;
    std::optional<TimedSignal> signal;
    std::string left;  // what the shell reads afterwards
    EndedBy by = EndedBy::status_0;
  };
  const Case cases[] = {
      {"during the usage beeps", in_board({}, {}), {"ls\r", {0, "MYNAME"}}, std::nullopt, "ls\n"},
      {"a break ends the run",
       in_board({}, {}),
       {"ls\r", {0, "MYNAME"}},
       TimedSignal{SIGINT, {150, "MYNAME"}},
       "",
       EndedBy::interrupt},
      {"during the missing-log pause",
       in_board({"JOHN"}, {}),
       {"abc\r", {50, missing}},
       std::nullopt,
       "abc\n"},
      // The interrupt key makes a break request that no message acts on before the end; the
      // terminal must not flush the keys typed before it either.
      {"the interrupt key during the missing-log pause",
       in_board({"JOHN"}, {}),
       {"abc\r\x03", {50, missing}},
       std::nullopt,
       "abc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch = c.launch;
    launch.typing = c.typing;
    launch.signal = c.signal;
    const Result result = run_program(launch);
    EXPECT_EQ(result.typeahead, c.left);
    EXPECT_EQ(result.typeahead_left, static_cast<int>(c.left.size()));
    // Not echoed over the screen while the run lasts.
    EXPECT_EQ(result.terminal_bytes.find(c.typing.bytes.substr(0, 2)), std::string::npos);
    EXPECT_TRUE(ended_cleanly(result, c.by));
  }
}

// Termination where the run cannot write or may not use the terminal freely, and must still
// die of the signal at once with the terminal handed back and the folder as it was:
// - its output held up from the start (a terminal nobody reads, its buffer full), so that it
//   is stuck in its first write whatever its speed;
// - in the background (`ulpurge JOHN &`, then `kill %1`, which also continues a job that may be
//   stopped), where it has stopped at its first terminal call: the signal ends it with the
//   terminal untouched, and the folder's lock goes with it.
TEST(Endings, TerminationEndsAHeldUpOrBackgroundRunAtOnce) {
  const std::vector<std::string> lines(50000, log_line("JOHN"));
  struct Case {
    const char* label;
    Folder folder;
    bool held_up;
    bool background;
  };
  const Case cases[] = {
      {"output held up", {{k_def, Entry::file(crlf_lines(lines))}}, true, false},
      {"in the background", {}, false, true},
  };
  for (const Case& c : cases) {
    for (const int signo : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.label) + ", signal " + std::to_string(signo));
      Launch launch = in_board({"JOHN"}, c.folder);
      launch.held_up_from_the_start = c.held_up;
      launch.background = c.background;
      launch.signal = TimedSignal{signo, {300, ""}, c.background};
      const Result result = run_program(launch);
      EXPECT_EQ(result.term_signal, signo) << "the signal did not end the run";
      EXPECT_FALSE(result.timed_out);
      EXPECT_TRUE(result.echo_on());
      EXPECT_TRUE(result.screen.cursor_visible);
      EXPECT_EQ(result.screen.pen_fg, k_default_colour);
      EXPECT_TRUE(result.folder == c.folder) << "the folder changed";
    }
  }
}

TEST(Endings, AHostWithoutTheMemoryARunNeedsIsRefusedOnStandardOutputOnly) {
  ULPURGE_SKIP_UNDER_SANITIZERS();
  const Folder board = {{k_def, Entry::file(crlf_lines({log_line("JOHN")}))}};
  Launch launch = in_board({"JOHN"}, board);
  launch.data_limit = 2u << 20;
  const Result result = run_program(launch);
  EXPECT_EQ(result.stdout_bytes, "Program too big");
  // The screen is not touched: not even the cursor is hidden.
  EXPECT_EQ(result.terminal_bytes, "");
  EXPECT_TRUE(result.stderr_bytes.starts_with("ulpurge: cannot reserve the "));
  EXPECT_TRUE(result.stderr_bytes.ends_with(": Cannot allocate memory (raise the memory limit)\n"))
      << result.stderr_bytes;
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.folder, board);
}

// Under an address-space limit (ulimit -v) a run either is refused at start or has all it
// needs to its end: the beeps' player thread included, which once failed in the middle of the
// usage path with "Error 7".
TEST(Endings, UnderAnyAddressSpaceLimitARunIsRefusedOrRunsToItsEnd) {
  ULPURGE_SKIP_UNDER_SANITIZERS();
  const Folder board = {{k_def, Entry::file(crlf_lines({log_line("MARY")}))}};
  const auto passes_checks = [&](rlim_t limit) {
    Launch launch = in_board({"JOHN"}, board);
    launch.address_space_limit = limit;
    const Result result = run_program(launch);
    return result.stdout_bytes.empty() &&
           result.terminal_bytes.find(k_banner_start) != std::string::npos;
  };
  // The smallest limit the start-up checks let through, to within 64 KiB.
  rlim_t refused = 1u << 20;
  rlim_t passed = 256u << 20;
  ASSERT_FALSE(passes_checks(refused));
  ASSERT_TRUE(passes_checks(passed));
  while (passed - refused > (64u << 10)) {
    const rlim_t middle = refused + (passed - refused) / 2;
    (passes_checks(middle) ? passed : refused) = middle;
  }
  // From there up, the usage path with its two beeps, each of which needs the player thread.
  int ran = 0;
  for (rlim_t limit = passed; limit < passed + (3u << 20); limit += 256u << 10) {
    SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
    Launch launch = in_board({}, board);
    launch.address_space_limit = limit;
    const Result result = run_program(launch);
    EXPECT_EQ(result.terminal_bytes.find("Error"), std::string::npos) << result.screen.dump();
    if (result.stdout_bytes == "Program too big") {
      EXPECT_EQ(result.terminal_bytes, "");
      EXPECT_TRUE(result.exited_with(0));
      continue;
    }
    ++ran;
    EXPECT_TRUE(screen_shows(result.screen, {Row{std::string(k_usage_1)},
                                             Row{std::string(k_usage_2)}, grey_empty_row()}));
    EXPECT_EQ(result.screen.bells, 2);
    EXPECT_TRUE(ended_cleanly(result));
  }
  EXPECT_GT(ran, 0) << "no run in the sweep got past the start-up checks";
}

// (ulimit -v N; ulpurge jo) for every limit from the smallest at which the program loads up to
// the one a run needs: each run is refused with "Program too big" or goes on to its end. None
// aborts, not even where the very first allocation is refused and no exception could be thrown.
TEST(Endings, NoAddressSpaceLimitAbortsARun) {
  ULPURGE_SKIP_UNDER_SANITIZERS();
  const Folder board = {{k_def, Entry::file(crlf_lines({log_line("MARY"), log_line("JO")}))}};
  enum class Outcome { not_loaded, refused, ran, neither };
  const auto outcome = [&](rlim_t limit) {
    Launch launch = in_board({"jo"}, board);
    launch.address_space_limit = limit;
    const Result result = run_program(launch);
    const bool nothing_said = result.stdout_bytes.empty() && result.terminal_bytes.empty();
    if (nothing_said && (result.exited_with(127) || result.term_signal == SIGSEGV ||
                         result.term_signal == SIGKILL)) {
      return Outcome::not_loaded;
    }
    if (result.stdout_bytes == "Program too big" && result.terminal_bytes.empty() &&
        result.exited_with(0) && result.folder == board) {
      return Outcome::refused;
    }
    if (result.stdout_bytes.empty() && result.exited_with(0) &&
        result.terminal_bytes.find(k_banner_start) != std::string::npos) {
      return Outcome::ran;
    }
    ADD_FAILURE() << (limit >> 10) << " KiB: status " << (result.exit_code ? *result.exit_code : -1)
                  << ", signal " << (result.term_signal ? *result.term_signal : 0)
                  << ", standard output \"" << result.stdout_bytes << "\", standard error \""
                  << result.stderr_bytes << "\"";
    return Outcome::neither;
  };
  // The edges, to within 16 KiB: the smallest limit that loads, and the smallest that runs.
  const auto smallest = [&](rlim_t below, rlim_t at, auto&& reached) {
    while (at - below > (16u << 10)) {
      const rlim_t middle = below + (at - below) / 2;
      (reached(outcome(middle)) ? at : below) = middle;
    }
    return at;
  };
  const rlim_t loads =
      smallest(256u << 10, 256u << 20, [](Outcome seen) { return seen != Outcome::not_loaded; });
  const rlim_t runs =
      smallest(loads, 256u << 20, [](Outcome seen) { return seen == Outcome::ran; });
  SCOPED_TRACE("loads from " + std::to_string(loads >> 10) + " KiB, runs from " +
               std::to_string(runs >> 10) + " KiB");
  // Closely from where it loads, where the first allocations are refused, then in a few dozen
  // steps up to a little past where it runs.
  std::vector<rlim_t> limits;
  for (rlim_t limit = loads; limit < loads + (64u << 10); limit += 4u << 10)
    limits.push_back(limit);
  const rlim_t step = ((runs + (512u << 10)) - loads) / 32 / 4096 * 4096 + 4096;
  for (rlim_t limit = loads; limit < runs + (512u << 10); limit += step) limits.push_back(limit);
  int refused = 0;
  for (const rlim_t limit : limits) {
    const Outcome seen = outcome(limit);
    EXPECT_NE(seen, Outcome::not_loaded) << (limit >> 10) << " KiB: loaded at less";
    if (seen == Outcome::refused) ++refused;
  }
  EXPECT_GT(refused, 0) << "no limit in the sweep was refused";
  EXPECT_EQ(outcome(runs + (1u << 20)), Outcome::ran);
}

}  // namespace
}  // namespace ulpurge::e2e
