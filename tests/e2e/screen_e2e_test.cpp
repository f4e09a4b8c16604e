// The PC text screen as a terminal shows it: colours, the immediate wrap at the last column,
// scrolling at the terminal's own bottom row, code page 437 glyphs for control bytes, and the
// plain fallback when the terminal cannot draw.
#include <chrono>
#include <map>
#include <optional>

#include "board.h"

namespace ulpurge::e2e {
namespace {

// The rows a normal run shows above its " Found....: " lines.
std::vector<Row> head_rows(int cols) {
  std::vector<Row> rows = message_rows(shown_banner(), cols);
  rows.push_back(Row{""});
  rows.push_back(Row{"WORKING"});
  return rows;
}

// The whole screen after a run that reported `reports` lines of `name` on a screen `cols` x
// `rows`: the head, the reports, the messages after them and the common exit's empty row,
// scrolled. A row that
// scrolled in while the text was yellow is blank in yellow; the last row scrolled in after the
// colour went back to grey.
std::vector<Row> screen_after_reports(int cols, int rows, const std::string& name, int reports,
                                      const std::vector<std::string>& after_reports = {}) {
  std::vector<Row> messages = head_rows(cols);
  const std::vector<Row> found = message_rows(std::string(k_found) + name, cols);
  for (int i = 0; i < reports; ++i) messages.insert(messages.end(), found.begin(), found.end());
  for (const std::string& text : after_reports) {
    const std::vector<Row> shown = message_rows(text, cols);
    messages.insert(messages.end(), shown.begin(), shown.end());
  }
  messages.push_back(grey_empty_row());
  const int scrolls = static_cast<int>(messages.size()) + 1 - rows;
  if (scrolls <= 0) return messages;
  std::vector<Row> expected;
  for (int row = 1; row < rows; ++row) {
    const int k = row + scrolls;
    Row shown = messages[static_cast<std::size_t>(k - 1)];
    if (k > rows) shown.rest_fg = k_yellow;
    expected.push_back(shown);
  }
  expected.push_back(grey_empty_row());
  return expected;
}

// A log of `reports` lines of `name` with other users' lines between them.
Folder board_reporting(const std::string& name, int reports) {
  std::vector<std::string> lines;
  for (int i = 0; i < reports; ++i) {
    lines.push_back(log_line(name));
    if (i % 3 == 0) lines.push_back(log_line("MARY"));
  }
  return {{std::string(k_upload_log), Entry::file(crlf_lines(lines))}};
}

TEST(Screen, BannerThenAnEmptyRowInYellow) {
  Launch launch;
  launch.args = {"ab"};
  launch.folder = {{std::string(k_upload_log), Entry::file(crlf_lines({log_line("CD")}))}};
  const Result result = run_program(launch);
  ASSERT_EQ(shown_banner().rfind(k_banner_start, 0), 0u) << shown_banner();
  std::vector<Row> rows = head_rows(80);
  rows.push_back(grey_empty_row());
  EXPECT_TRUE(screen_shows(result.screen, rows));
  EXPECT_EQ(result.screen.cursor_row, static_cast<int>(rows.size()) + 1);
  EXPECT_EQ(result.screen.cursor_col, 1);
  EXPECT_TRUE(ended_cleanly(result));
}

TEST(Screen, TheCommonExitDrawsItsRowInLightGreyAndHandsBackTheTerminalsColours) {
  struct Case {
    const char* label;
    Launch launch;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"usage",
       in_board({}, {}),
       {Row{std::string(k_usage_1)}, Row{std::string(k_usage_2)}, grey_empty_row()}},
      {"normal run",
       in_board({"JOHN"},
                {{std::string(k_upload_log), Entry::file(crlf_lines({log_line("JOHN")}))}}),
       [] {
         std::vector<Row> rows = head_rows(80);
         rows.push_back(Row{std::string(k_found) + "JOHN"});
         rows.push_back(grey_empty_row());
         return rows;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch = c.launch;
    launch.printed_after = k_prompt;
    const Result result = run_program(launch);
    EXPECT_TRUE(screen_shows(result.screen, c.rows));
    // The grey row is the run's; what the shell writes after it is in its own colours.
    EXPECT_EQ(result.screen.cursor_row, static_cast<int>(c.rows.size()) + 1);
    EXPECT_TRUE(printed_in_default_colours(result));
    EXPECT_TRUE(ended_cleanly(result));
  }
}

TEST(Screen, LongLinesWrapAtTheLastColumnOfTheTerminal) {
  struct Case {
    int cols;
    size_t name_length;
    int found_rows;  // rows that one " Found....: " line takes, its empty row included
  };
  const Case cases[] = {
      {80, 67, 1},   // 79 bytes
      {80, 68, 2},   // exactly 80: an empty row follows
      {80, 100, 2},  // 112 bytes: continues on the next row, no empty row
      {40, 27, 1},   // 39 bytes
      {40, 28, 2},   // exactly 40
      {40, 50, 2},   // 62 bytes
      {40, 68, 3},   // exactly 80 on 40 columns: two full rows and an empty one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " columns, name of " + std::to_string(c.name_length));
    const std::string name(c.name_length, 'N');
    Launch launch;
    launch.cols = c.cols;
    launch.args = {name};
    launch.folder = {{std::string(k_upload_log), Entry::file(crlf_lines({log_line(name)}))}};
    const Result result = run_program(launch);
    std::vector<Row> rows = head_rows(c.cols);
    const std::vector<Row> found = message_rows(std::string(k_found) + name, c.cols);
    ASSERT_EQ(static_cast<int>(found.size()), c.found_rows);
    rows.insert(rows.end(), found.begin(), found.end());
    rows.push_back(grey_empty_row());
    EXPECT_TRUE(screen_shows(result.screen, rows));
    EXPECT_EQ(result.screen.cursor_row, static_cast<int>(rows.size()) + 1);
    EXPECT_TRUE(ended_cleanly(result));
  }
}

TEST(Screen, ScrollsAtTheTerminalsBottomRow) {
  // Banner, empty row, WORKING, 60 found lines and the common exit's empty row: more than
  // either screen holds. The screen scrolls one row per line end once the bottom row is
  // reached, and every row that comes in is blank in the colour of that moment.
  constexpr int k_found_lines = 60;
  for (const int rows : {25, 50}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    std::vector<std::string> lines(k_found_lines, log_line("JOHN"));
    Launch launch;
    launch.rows = rows;
    launch.args = {"john"};
    launch.folder = {{std::string(k_upload_log), Entry::file(crlf_lines(lines))}};
    const Result result = run_program(launch);

    std::vector<Row> messages = head_rows(80);
    const size_t banner_rows = messages.size() - 2;
    ASSERT_EQ(banner_rows, 1u) << "the banner is expected to fit on one row of 80";
    for (int i = 0; i < k_found_lines; ++i) messages.push_back(Row{std::string(k_found) + "JOHN"});
    messages.push_back(grey_empty_row());
    // Message k (1-based) went onto a row that scrolled in while the text was yellow when
    // k > rows; rows scroll in blank in the colour of the moment.
    const int scrolls = static_cast<int>(messages.size()) + 1 - rows;
    std::vector<Row> expected;
    for (int row = 1; row < rows; ++row) {
      const int k = row + scrolls;
      Row shown = messages[static_cast<size_t>(k - 1)];
      if (k > rows) shown.rest_fg = k_yellow;
      expected.push_back(shown);
    }
    expected.push_back(grey_empty_row());  // scrolled in after the colour went back to grey
    EXPECT_TRUE(screen_shows(result.screen, expected));
    EXPECT_EQ(result.screen.cursor_row, rows);
    EXPECT_EQ(result.screen.cursor_col, 1);
    EXPECT_TRUE(ended_cleanly(result));
  }
}

// Rows that scroll in are blank in the colour of that moment whether the terminal is told to
// erase them (its terminfo entry says it erases in the current colour) or they are painted
// with blanks (screen, tmux, vt100 erase in their own default colour).
TEST(Screen, RowsScrollInTheSameWhetherErasedOrPainted) {
  const struct {
    const char* term;
    bool erased;
  } cases[] = {
      {"xterm-256color", true},
      {"linux", true},
      {"screen", false},
      {"vt100", false},
  };
  constexpr int k_found_lines = 30;
  const std::vector<std::string> lines(k_found_lines, log_line("JOHN"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    Launch launch =
        in_board({"JOHN"}, {{std::string(k_upload_log), Entry::file(crlf_lines(lines))}});
    launch.env = {{"TERM", c.term}};
    const Result result = run_program(launch);

    // Banner, empty row, WORKING, the reports and the common exit's empty row, on 25 rows.
    // Message k (1-based) went onto a row that scrolled in while the text was yellow when
    // k > 25; the last row scrolled in after the colour went back to grey.
    std::vector<Row> messages = head_rows(80);
    for (int i = 0; i < k_found_lines; ++i) messages.push_back(Row{std::string(k_found) + "JOHN"});
    messages.push_back(grey_empty_row());
    const int scrolls = static_cast<int>(messages.size()) + 1 - 25;
    std::vector<Row> expected;
    for (int row = 1; row < 25; ++row) {
      const int k = row + scrolls;
      Row shown = messages[static_cast<std::size_t>(k - 1)];
      if (k > 25) shown.rest_fg = k_yellow;
      expected.push_back(shown);
    }
    expected.push_back(grey_empty_row());
    EXPECT_TRUE(screen_shows(result.screen, expected));
    EXPECT_EQ(result.terminal_bytes.find("\x1b[K") != std::string::npos, c.erased);
    EXPECT_TRUE(ended_cleanly(result));
  }
}

TEST(Screen, ControlBytesInTheNameShowAsGlyphsOrActAsOnThePc) {
  struct Case {
    const char* label;
    std::string name;
    std::vector<std::string> found_rows;  // what the " Found....: " line shows
  };
  const Case cases[] = {
      {"smiley and escape", "\x01\x1b", {" Found....: ☺←"}},
      {"glyphs of the low controls",
       "\x02\x03\x04\x05\x06\x08\x0e\x0f\x10\x11\x12\x13\x14",
       {" Found....: ☻♥♦♣♠◘♫☼►◄↕‼¶"}},
      {"more low controls", "\x15\x16\x17\x18\x19", {" Found....: §▬↨↑↓"}},
      {"0x1D moves the cursor back one column",
       "AB\x1d"
       "C",
       {" Found....: AC"}},
      {"delete and 0xFF", "\x7f\xff", {" Found....: ⌂\u00a0"}},
      {"box drawing", "\xc9\xcd\xbb", {" Found....: ╔═╗"}},
      {"a tab writes blanks to column 17", "\tX", {" Found....:" + std::string(5, ' ') + "X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch;
    launch.args = {c.name};
    launch.folder = {{std::string(k_upload_log), Entry::file(crlf_lines({log_line(c.name)}))}};
    const Result result = run_program(launch);
    std::vector<Row> rows = head_rows(80);
    for (const std::string& text : c.found_rows) rows.push_back(Row{text});
    rows.push_back(grey_empty_row());
    EXPECT_TRUE(screen_shows(result.screen, rows));
    EXPECT_TRUE(ended_cleanly(result));  // no raw control byte among them
    EXPECT_EQ(result.file(std::string(k_upload_log)), "");
  }
}

// An LF ends a log line, so a name with one in it matches nothing: the line it would have
// matched is two lines, both kept as they were.
TEST(Screen, ANameWithAnLfInItMatchesNoLine) {
  Launch launch;
  launch.args = {"A\nB"};
  const std::string log = crlf_lines({log_line("A\nB")});
  launch.folder = {{std::string(k_upload_log), Entry::file(log)}};
  const Result result = run_program(launch);
  std::vector<Row> rows = head_rows(80);
  rows.push_back(grey_empty_row());
  EXPECT_TRUE(screen_shows(result.screen, rows));
  EXPECT_TRUE(ended_cleanly(result));
  EXPECT_EQ(result.file(std::string(k_upload_log)), log);
  EXPECT_EQ(result.file(std::string(k_backup_log)), log);
}

TEST(Screen, ABellInTheNameBeepsOncePerRemovedLine) {
  const std::string name = "A\aB";
  Launch launch;
  launch.args = {name};
  launch.folder = {
      {std::string(k_upload_log), Entry::file(crlf_lines({log_line(name), log_line("MARY"),
                                                          log_line(name), log_line(name)}))}};
  const Result result = run_program(launch);
  std::vector<Row> rows = head_rows(80);
  for (int i = 0; i < 3; ++i) rows.push_back(Row{std::string(k_found) + "AB"});
  rows.push_back(grey_empty_row());
  EXPECT_TRUE(screen_shows(result.screen, rows));
  // The terminal's bell stands for each tone; the end waits for the one that is sounding, a
  // quarter of a second.
  EXPECT_EQ(result.screen.bells, 3);
  EXPECT_GE(result.elapsed.count(), 200);
  EXPECT_TRUE(ended_cleanly(result));
  EXPECT_EQ(result.file(std::string(k_upload_log)), crlf_lines({log_line("MARY")}));
}

// However many bells a name holds, a run ends at once: its end waits for the tone that is
// sounding and drops the rest, and a break does not wait for room in a full queue (32 tones).
// The bound is loose on purpose: a quarter of a second for the sounding tone, and the rest for
// a machine under load.
TEST(Screen, ARunWithBellsInTheNameEndsAtOnceAndSoDoesABreak) {
  using Clock = std::chrono::steady_clock;
  constexpr auto k_at_most = std::chrono::milliseconds(500);
  struct Case {
    const char* label;
    int bells;
    bool broken;  // the interrupt key once ten bells have rung
  };
  const Case cases[] = {
      {"10 bells", 10, false},
      {"40 bells", 40, false},
      {"the interrupt key during a run with 40 bells", 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "A" + std::string(static_cast<std::size_t>(c.bells), '\a');
    // A break during the first line's bells ends the run at the next message: a second line
    // of the name, before the rotation.
    std::vector<std::string> lines = {log_line(name), log_line("MARY")};
    if (c.broken) lines.push_back(log_line(name));
    const std::string log = crlf_lines(lines);
    Launch launch;
    launch.args = {name};
    launch.folder = {{std::string(k_upload_log), Entry::file(log)}};
    launch.timeout = std::chrono::seconds(40);
    // From the last message (the last tone queued: its bell rings as it is queued), or from
    // the key.
    std::optional<Clock::time_point> from;
    const Trigger trigger = c.broken ? Trigger{300, "\a", 10} : Trigger{0, "\a", c.bells};
    launch.action = TimedAction{trigger, [&from] { from = Clock::now(); }};
    if (c.broken) launch.typing = TimedTyping{"\x03", trigger};
    const Result result = run_program(launch);
    const Clock::time_point ended = Clock::now();
    ASSERT_TRUE(from) << "the trigger never fell due";
    EXPECT_LE(ended - *from, k_at_most)
        << std::chrono::duration_cast<std::chrono::milliseconds>(ended - *from).count() << " ms";
    EXPECT_TRUE(ended_cleanly(result, c.broken ? EndedBy::interrupt : EndedBy::status_0));
    if (c.broken) {
      EXPECT_EQ(result.file(std::string(k_upload_log)), log);
      EXPECT_EQ(result.file(std::string(k_backup_log)), std::nullopt);
    } else {
      EXPECT_EQ(result.screen.bells, c.bells);
      EXPECT_EQ(result.file(std::string(k_upload_log)), crlf_lines({log_line("MARY")}));
    }
  }
}

TEST(Screen, WithoutADrawableTerminalMessagesArePlainLinesOnStandardError) {
  struct Case {
    const char* label;
    bool terminal;
    const char* term;
  };
  const Case cases[] = {
      {"TERM=dumb", true, "dumb"},
      {"no controlling terminal", false, "xterm-256color"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch;
    launch.args = {"m\x81ller"};
    launch.folder = {{std::string(k_upload_log), Entry::file(crlf_lines({log_line("M\x9aLLER")}))}};
    launch.env = {{"TERM", c.term}};
    launch.controlling_terminal = c.terminal;
    launch.stderr_to = Stream::captured;
    const Result result = run_program(launch);
    EXPECT_EQ(result.stderr_bytes,
              shown_banner() + "\n\nWORKING\n" + std::string(k_found) + "MÜLLER\n\n");
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_TRUE(result.exited_with(0));
    if (c.terminal) {
      // A dumb terminal is there but left alone: no escape sequence, its modes untouched.
      EXPECT_EQ(result.terminal_bytes.find('\x1b'), std::string::npos)
          << testing::PrintToString(result.terminal_bytes);
      EXPECT_TRUE(result.echo_on());
    }
    EXPECT_EQ(result.file(std::string(k_upload_log)), "");
  }
}

TEST(Screen, ColoursAndSizeDoNotDependOnHowTheTerminalIsDriven) {
  // Exact VGA colours for a terminal that takes them, and the PC's 80 by 25 for one that
  // reports no size: the same screen either way.
  struct Case {
    const char* label;
    std::map<std::string, std::optional<std::string>> env;
    int size;
  };
  const Case cases[] = {
      {"COLORTERM=truecolor", {{"COLORTERM", "truecolor"}}, 80},
      {"COLORTERM=24bit", {{"COLORTERM", "24bit"}}, 80},
      {"no size reported", {}, 0},
  };
  const std::string name(68, 'N');  // a report line of exactly 80 bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch;
    launch.env = c.env;
    launch.cols = c.size;
    launch.rows = c.size > 0 ? 25 : 0;
    launch.args = {name};
    launch.folder = {{std::string(k_upload_log), Entry::file(crlf_lines({log_line(name)}))}};
    const Result result = run_program(launch);
    std::vector<Row> rows = head_rows(80);
    rows.push_back(Row{std::string(k_found) + name});
    rows.push_back(Row{""});
    rows.push_back(grey_empty_row());
    EXPECT_TRUE(screen_shows(result.screen, rows));
    EXPECT_TRUE(ended_cleanly(result));
  }
}

TEST(Screen, ATerminalOverAThousandCellsASideIsRefusedUntouched) {
  const Folder board = {
      {std::string(k_upload_log), Entry::file(crlf_lines({log_line("JOHN"), log_line("MARY")}))}};
  struct Case {
    int cols;
    int rows;
    bool refused;
  };
  const Case cases[] = {
      {65535, 65535, true},
      {1001, 25, true},
      {80, 1001, true},
      {1000, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    Launch launch = in_board({"JOHN"}, board);
    launch.cols = c.cols;
    launch.rows = c.rows;
    const Result result = run_program(launch);
    EXPECT_TRUE(result.exited_with(0));
    if (c.refused) {
      EXPECT_EQ(result.stdout_bytes, "Program too big");
      EXPECT_EQ(result.terminal_bytes, "") << "the terminal was touched";
      EXPECT_TRUE(result.echo_on());
      EXPECT_EQ(result.folder, board);
    } else {
      std::vector<Row> rows = head_rows(c.cols);
      rows.push_back(Row{std::string(k_found) + "JOHN"});
      rows.push_back(grey_empty_row());
      EXPECT_TRUE(screen_shows(result.screen, rows));
      EXPECT_TRUE(ended_cleanly(result));
      EXPECT_EQ(result.file(std::string(k_upload_log)), crlf_lines({log_line("MARY")}));
    }
  }
}

// Every cell the same, in the same colours; the first difference otherwise.
testing::AssertionResult same_cells(const Screen& expected, const Screen& actual) {
  if (expected.rows != actual.rows || expected.cols != actual.cols) {
    return testing::AssertionFailure() << "sizes differ";
  }
  for (int row = 1; row <= expected.rows; ++row) {
    for (int col = 1; col <= expected.cols; ++col) {
      const Cell& want = expected.at(row, col);
      const Cell& got = actual.at(row, col);
      if (want.text != got.text || want.fg != got.fg || want.bg != got.bg) {
        return testing::AssertionFailure()
               << "cell " << row << "," << col << ": |" << got.text << "| " << got.fg << "/"
               << got.bg << ", before |" << want.text << "| " << want.fg << "/" << want.bg
               << "\nbefore:\n"
               << expected.dump() << "after:\n"
               << actual.dump();
      }
    }
  }
  return testing::AssertionSuccess();
}

// However many lines scroll past, and however few of them the terminal was sent, the run ends
// on exactly the screen it reported, on both widths and two heights, whether the terminal erases
// in the current colour or not.
TEST(Screen, RunsThatScrollThousandsOfLinesEndOnTheScreenTheyReported) {
  constexpr int k_reports = 6000;
  const Folder board = board_reporting("JOHN SMITH", k_reports);
  for (const int cols : {40, 80}) {
    for (const int rows : {25, 50}) {
      for (const char* term : {"xterm-256color", "screen"}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows) + " " + term);
        Launch launch = in_board({"john", "smith"}, board);
        launch.cols = cols;
        launch.rows = rows;
        launch.env = {{"TERM", term}};
        const Result result = run_program(launch);
        EXPECT_TRUE(
            screen_shows(result.screen, screen_after_reports(cols, rows, "JOHN SMITH", k_reports)));
        EXPECT_EQ(result.screen.cursor_row, rows);
        EXPECT_EQ(result.screen.cursor_col, 1);
        EXPECT_TRUE(ended_cleanly(result));
        EXPECT_EQ(result.file(std::string(k_backup_log)),
                  board.at(std::string(k_upload_log)).bytes);
      }
    }
  }
}

// Ctrl+Z on a terminal whose output is held up (its window not read, its buffer full): the
// output not yet sent is dropped, so the terminal gets its colours and cursor back while the
// run is stopped. After fg the run draws its screen again: held up in its first write, it goes
// on to scroll thousands of lines; stopped in the pause after "error!" that follows them, it
// scrolls no more, and nothing of the shell's output is left over either way.
TEST(Screen, CtrlZOnAHeldUpTerminalHandsItBackAndFgShowsTheScreen) {
  constexpr int k_reports = 50000;
  const Folder board = board_reporting("JOHN", k_reports);
  Folder refused = board;
  refused[std::string(k_backup_log)] = Entry::file("previous\r\n", 0444);
  struct Case {
    const char* label;
    Folder folder;
    std::optional<std::string> held_from;  // output the terminal is not read after; none: from
                                           // the start
    std::vector<std::string> after_reports;
  };
  const Case cases[] = {
      {"held up from the start", board, std::nullopt, {}},
      {"in the pause after a long scroll", refused, std::string(k_error), {std::string(k_error)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch = in_board({"JOHN"}, c.folder);
    if (c.held_from) {
      launch.stop_reading = Trigger{0, *c.held_from};
      launch.fill_when_reading_stops = true;
    } else {
      launch.held_up_from_the_start = true;
    }
    StopAndContinue& stop = launch.stop.emplace();
    stop.when = Trigger{100, c.held_from.value_or("")};
    stop.shows_when_stopped = "\x1b[?25h";
    stop.shell_output = "\x1b[H\x1b[2J$ jobs\r\n[1]+  Stopped    ulpurge\r\n$ fg\r\n";
    const Result result = run_program(launch);
    ASSERT_TRUE(result.stopped) << "the run did not hand the terminal back when stopped";
    EXPECT_TRUE(result.screen_when_stopped.cursor_visible);
    EXPECT_EQ(result.screen_when_stopped.pen_fg, k_default_colour);
    EXPECT_EQ(result.screen_when_stopped.pen_bg, k_default_colour);
    EXPECT_EQ(result.screen_with_shell_output.row_text(1), "$ jobs");
    EXPECT_TRUE(screen_shows(result.screen,
                             screen_after_reports(80, 25, "JOHN", k_reports, c.after_reports)));
    EXPECT_TRUE(ended_cleanly(result));
  }
}

// Ctrl+Z, the shell's own lines over the screen, then fg: the run draws its whole screen again
// before it goes on, in a pause as in the beeps.
TEST(Screen, AfterAStopAndAContinueTheScreenIsAsItWasBefore) {
  const std::string shell = "\x1b[H\x1b[2J$ jobs\r\n[1]+  Stopped    ulpurge\r\n$ fg\r\n";
  struct Case {
    const char* label;
    Launch launch;
    std::string stop_after;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"in the missing-log pause",
       in_board({"JOHN"}, {}),
       std::string(k_missing_log),
       {Row{std::string(k_missing_log)}}},
      {"in the usage beeps",
       in_board({}, {}),
       std::string(k_usage_2),
       {Row{std::string(k_usage_1)}, Row{std::string(k_usage_2)}, grey_empty_row()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch = c.launch;
    // Stopped, the run shows the cursor again for the shell.
    // Filled in place: g++ 12 at -O3 takes a temporary here for uninitialised.
    StopAndContinue& stop = launch.stop.emplace();
    stop.when = Trigger{50, c.stop_after};
    stop.shows_when_stopped = "\x1b[?25h";
    stop.shell_output = shell;
    const Result result = run_program(launch);
    ASSERT_TRUE(result.stopped) << "the run did not stop and go on";
    EXPECT_EQ(result.screen_with_shell_output.row_text(1), "$ jobs");
    EXPECT_TRUE(same_cells(result.screen_when_stopped, result.screen));
    EXPECT_TRUE(screen_shows(result.screen, c.rows));
    EXPECT_TRUE(ended_cleanly(result));
  }
}

}  // namespace
}  // namespace ulpurge::e2e
