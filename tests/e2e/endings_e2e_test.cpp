// The endings that are not a completed purge: a missing upload log, the beeps and pauses that
// go with the short endings, a break request from the terminal, and termination by a signal.
#include <signal.h>

#include "board.h"

namespace ulpurge::e2e {
namespace {

const std::string k_def(k_upload_log);
const std::string k_bak(k_backup_log);
const std::string k_work(k_work_file);

// The program under test is built with the same flags as these tests. Under AddressSanitizer it
// cannot start at all with a small data limit: the sanitizer's runtime and the shadow memory it
// reserves need far more.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool k_address_sanitizer = true;
#else
constexpr bool k_address_sanitizer = false;
#endif
#else
constexpr bool k_address_sanitizer = false;
#endif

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
    EXPECT_TRUE(screen_shows(result.screen, {Row{std::string(k_missing_log)}}));
    // No common exit: the cursor stays below the message and the colour stays yellow for
    // whatever is written next.
    EXPECT_EQ(result.screen.cursor_row, 2);
    EXPECT_EQ(result.screen.cursor_col, 1);
    EXPECT_EQ(result.screen.pen_fg, k_yellow);
    EXPECT_EQ(result.screen.pen_bg, k_black);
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

TEST(Endings, ABreakDuringTheUsageBeepsEndsBeforeTheCommonExitRow) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "interrupt key" : "SIGINT");
    const Folder board = {{k_def, Entry::file(crlf_lines({log_line("JOHN")}))}};
    const Result result = run_program(break_when(in_board({}, board), typed, "MYNAME", 150));
    EXPECT_TRUE(
        screen_shows(result.screen, {Row{std::string(k_usage_1)}, Row{std::string(k_usage_2)}}));
    EXPECT_EQ(result.screen.cursor_row, 3);
    EXPECT_EQ(result.screen.cursor_col, 1);
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(result.folder, board);
  }
}

TEST(Endings, ABreakDuringTheMissingLogBeepEndsBeforeTheMessage) {
  const Result result = run_program(break_when(in_board({"JOHN"}, {}), false, "\a", 50));
  EXPECT_TRUE(screen_shows(result.screen, {}));
  EXPECT_EQ(result.screen.cursor_row, 1);
  EXPECT_EQ(result.screen.cursor_col, 1);
  EXPECT_TRUE(ended_cleanly(result));
}

TEST(Endings, ABreakDuringThePurgeLeavesTheUploadLogAndTheWorkFile) {
  // One kept line, then so many report lines that the run is still printing them when the
  // break comes: the work file holds the kept line whenever the break lands.
  std::vector<std::string> lines(50000, log_line("JOHN"));
  lines.insert(lines.begin(), log_line("MARY"));
  const Folder board = {{k_def, Entry::file(crlf_lines(lines))}};
  const Result result = run_program(break_when(in_board({"JOHN"}, board), false, "Found", 0));
  EXPECT_TRUE(ended_cleanly(result));
  EXPECT_EQ(result.file(k_def), board.at(k_def).bytes);
  EXPECT_EQ(result.file(k_work), crlf_lines({log_line("MARY")}));
  EXPECT_EQ(result.file(k_bak), std::nullopt);
  EXPECT_EQ(result.terminal_bytes.find(k_error), std::string::npos);
}

TEST(Endings, KeysTypedAheadStayForTheShellUnlessABreakEndsTheRun) {
  struct Case {
    const char* label;
    bool with_break;
    int left;
  };
  const Case cases[] = {{"no break", false, 3}, {"break", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch = in_board({}, {});
    launch.typing = TimedTyping{"ls\r", {0, "MYNAME"}};
    if (c.with_break) launch.signal = TimedSignal{SIGINT, {150, "MYNAME"}};
    const Result result = run_program(launch);
    EXPECT_EQ(result.typeahead_left, c.left);
    // Not echoed over the screen while the run lasts.
    EXPECT_EQ(result.terminal_bytes.find("ls"), std::string::npos);
    EXPECT_TRUE(ended_cleanly(result));
  }
}

TEST(Endings, TerminationDuringAPauseStillRestoresTheTerminal) {
  for (const int signo : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signo);
    Launch launch = in_board({"JOHN"}, {});
    launch.signal = TimedSignal{signo, {200, std::string(k_missing_log)}};
    const Result result = run_program(launch);
    EXPECT_EQ(result.screen.row_text(1), k_missing_log);
    EXPECT_TRUE(result.screen.cursor_visible);
    EXPECT_TRUE(result.echo_on());
    EXPECT_EQ(result.term_signal, signo) << "the signal did not end the run";
  }
}

TEST(Endings, AHostWithoutTheMemoryARunNeedsIsRefusedOnStandardOutputOnly) {
  if (k_address_sanitizer) {
    GTEST_SKIP() << "the program is built with AddressSanitizer, which cannot start within the "
                    "data limit of this test";
  }
  const Folder board = {{k_def, Entry::file(crlf_lines({log_line("JOHN")}))}};
  Launch launch = in_board({"JOHN"}, board);
  launch.data_limit = 2u << 20;
  const Result result = run_program(launch);
  EXPECT_EQ(result.stdout_bytes, "Program too big");
  // The screen is not touched: not even the cursor is hidden.
  EXPECT_EQ(result.terminal_bytes, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.folder, board);
}

}  // namespace
}  // namespace ulpurge::e2e
