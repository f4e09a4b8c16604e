// Checks of the harness itself, against small shell scripts in place of the program, so that a
// failing end-to-end test points at the program and not at the harness.
#include "harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

namespace ulpurge::e2e {
namespace {

// The script travels as one argument after `-c`, so /bin/sh alone interprets its quotes and
// escapes. Standard output goes to the terminal, unlike Launch's default, so that tests can read
// it off the screen; standard error stays captured.
Launch shell(const std::string& script) {
  Launch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", script};
  launch.stdout_to = Stream::terminal;
  return launch;
}

TEST(Harness, ReadsTextColoursCursorAndTheTerminatingSignal) {
  // Colours are read back in PC order, where blue is 1, not in the escape codes' order, where it
  // is 4: 93 becomes 14, 44 becomes 1, and 40 and 37 become 0 and 7. `$$` is the shell itself, so
  // the run ends by a signal and has no exit code.
  Result result = run_program(shell(R"(printf '\033[0;93;40mAB\033[0;37;44mC'; kill -TERM $$)"));
  const Screen& screen = result.screen;
  SCOPED_TRACE(screen.dump());
  EXPECT_EQ(screen.row_text(1), "ABC");
  EXPECT_EQ(screen.at(1, 1).fg, 14);
  EXPECT_EQ(screen.at(1, 2).bg, 0);
  EXPECT_EQ(screen.at(1, 3).fg, 7);
  EXPECT_EQ(screen.at(1, 3).bg, 1);
  // A cell nobody wrote keeps the default colours, although the pen is still grey on blue.
  EXPECT_EQ(screen.at(1, 4).fg, k_default_colour);
  EXPECT_EQ(screen.at(1, 4).bg, k_default_colour);
  EXPECT_EQ(screen.cursor_row, 1);
  // Columns count from 1: after three characters the cursor stands in column 4.
  EXPECT_EQ(screen.cursor_col, 4);
  EXPECT_EQ(screen.pen_fg, 7);
  EXPECT_EQ(screen.pen_bg, 1);
  EXPECT_EQ(result.term_signal, SIGTERM);
  EXPECT_FALSE(result.exit_code.has_value());
}

TEST(Harness, MapsExactVgaColoursBackToPcColours) {
  // The same yellow as code 93, given as RGB 255,255,85, must come back as 14, and the brown
  // 170,85,0 as 6.
  Result result = run_program(shell(R"(printf '\033[38;2;255;255;85;48;2;170;85;0mY')"));
  EXPECT_EQ(result.screen.at(1, 1).fg, 14);
  EXPECT_EQ(result.screen.at(1, 1).bg, 6);
  EXPECT_TRUE(result.exited_with(0));
}

TEST(Harness, SetsWindowSizeAndEnvironment) {
  struct Case {
    int cols, rows;
    std::map<std::string, std::optional<std::string>> env;
    std::string expected;
  };
  // `stty size` prints rows before columns, so 40 columns by 50 rows reads "50 40".
  const Case cases[] = {
      {80, 25, {}, "25 80 xterm-256color unset"},
      {40, 50, {{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, "50 40 dumb truecolor"},
      {0, 0, {}, "0 0 xterm-256color unset"},
  };
  for (const Case& c : cases) {
    // `${COLORTERM-unset}` prints "unset" when the variable is absent but not when it is merely
    // empty, so this tells removal from blanking.
    Launch launch = shell(R"sh(printf '%s %s %s' "$(stty size)" "$TERM" "${COLORTERM-unset}")sh");
    launch.cols = c.cols;
    launch.rows = c.rows;
    launch.env = c.env;
    Result result = run_program(launch);
    EXPECT_EQ(result.screen.row_text(1), c.expected) << c.cols << "x" << c.rows;
    // With 0 by 0 the child still sees "0 0"; the fallback to 80 by 25 applies to the drawn
    // screen.
    EXPECT_EQ(result.screen.cols, c.cols > 0 ? c.cols : 80);
    EXPECT_EQ(result.screen.rows, c.rows > 0 ? c.rows : 25);
  }
}

TEST(Harness, CapturesStandardStreamsWhenAsked) {
  Launch launch = shell("echo out; echo err >&2");
  launch.stdout_to = Stream::captured;
  launch.stderr_to = Stream::captured;
  Result captured = run_program(launch);
  EXPECT_EQ(captured.stdout_bytes, "out\n");
  EXPECT_EQ(captured.stderr_bytes, "err\n");
  EXPECT_EQ(captured.screen.row_text(1), "");

  launch.stdout_to = Stream::terminal;
  launch.stderr_to = Stream::terminal;
  Result shown = run_program(launch);
  EXPECT_EQ(shown.stdout_bytes, "");
  EXPECT_EQ(shown.screen.row_text(1), "out");
  EXPECT_EQ(shown.screen.row_text(2), "err");
  // The terminal's output processing turns each "\n" into "\r\n"; the captured file above holds
  // the bytes as written.
  EXPECT_EQ(shown.terminal_bytes, "out\r\nerr\r\n");
}

TEST(Harness, RunsWithoutAControllingTerminalWhenAsked) {
  for (const bool terminal : {true, false}) {
    // Opening /dev/tty fails for a process without a controlling terminal. The parentheses matter:
    // a failed redirection on `exec` ends the shell that runs it, here just the subshell, so
    // `else` is still reached.
    Launch launch = shell("if (exec 3>/dev/tty) 2>/dev/null; then echo tty; else echo none; fi");
    launch.controlling_terminal = terminal;
    // Captured because output left on the terminal goes to /dev/null in the run without one.
    launch.stdout_to = Stream::captured;
    const Result result = run_program(launch);
    EXPECT_EQ(result.stdout_bytes, terminal ? "tty\n" : "none\n");
  }
}

TEST(Harness, PreparesTheFolderAndReadsItBack) {
  Launch launch =
      shell("cat in >> in.copy; chmod 0400 in; mkdir made; rm gone; printf x > d/inner");
  launch.folder = {
      {"in", Entry::file("bytes\r\n", 0600)},
      {"gone", Entry::file("")},
      {"d", Entry::directory()},
      {"link", Entry::symlink("in")},
  };
  // Copies `in` before the program starts; the script then appends `in` once more, so finding the
  // bytes twice shows that the folder, `prepare` and the program came in that order.
  launch.prepare = [](const std::filesystem::path& board) {
    std::filesystem::copy_file(board / "in", board / "in.copy");
  };
  Result result = run_program(launch);
  const Folder& after = result.folder;
  EXPECT_EQ(after.count("gone"), 0u);
  // Fatal, since `at` below would throw for a missing entry.
  ASSERT_EQ(after.count("in"), 1u);
  EXPECT_EQ(after.at("in").mode, 0400u);
  EXPECT_EQ(result.file("in.copy"), "bytes\r\nbytes\r\n");
  EXPECT_EQ(after.at("made").type, EntryType::directory);
  EXPECT_EQ(result.file("d/inner"), "x");
  ASSERT_EQ(after.count("link"), 1u);
  EXPECT_EQ(after.at("link").type, EntryType::symlink);
  // For a symlink the entry's bytes are its target's name, not the content of the file it points
  // to.
  EXPECT_EQ(after.at("link").bytes, "in");
}

TEST(Harness, AppliesTheFileSizeLimitInTheChild) {
  // A signal ignored by the shell stays ignored in the programs it starts, so `head` meets a
  // failed write at 1024 bytes instead of dying of SIGXFSZ. The closing `true` hides its failure.
  Launch launch = shell("trap '' XFSZ; head -c 5000 /dev/zero > big; true");
  launch.file_size_limit = 1024;
  Result result = run_program(launch);
  ASSERT_TRUE(result.file("big").has_value());
  EXPECT_EQ(result.file("big")->size(), 1024u);
}

TEST(Harness, TypesSignalsAndReadsTheTerminalModesAtTheEnd) {
  // The script turns echo off and leaves it off: the harness must see the terminal as the
  // child left it, after the child is gone.
  Launch launch =
      shell(R"(stty -echo; printf 'ready'; read line; printf '[%s]' "$line"; exec sleep 30)");
  // "ready" is printed after echo is off, so waiting for it keeps the typed bytes off the screen.
  // The terminal turns "\r" into the newline that ends `read`.
  launch.typing = TimedTyping{"abc\r", {0, "ready"}};
  // By then `exec` has been reached, and `sleep` takes over the shell's own process, so the signal
  // ends the very process whose status is reported.
  launch.signal = TimedSignal{SIGINT, {50, "[abc]"}};
  Result result = run_program(launch);
  EXPECT_EQ(result.screen.row_text(1), "ready[abc]");
  EXPECT_EQ(result.term_signal, SIGINT);
  EXPECT_FALSE(result.echo_on());
  EXPECT_FALSE(result.timed_out);

  EXPECT_EQ(result.typeahead_left, 0);

  // Typed while nobody reads: left queued for whoever reads next.
  Launch idle = shell("printf ready; sleep 0.3");
  idle.typing = TimedTyping{"ls\r", {0, "ready"}};
  Result echoing = run_program(idle);
  EXPECT_TRUE(echoing.echo_on());
  // Two letters and the line end.
  EXPECT_EQ(echoing.typeahead_left, 3);
}

TEST(Harness, CountsBellsAndFollowsCursorVisibility) {
  Result hidden = run_program(shell(R"(printf '\a\033[?25l\a')"));
  EXPECT_EQ(hidden.screen.bells, 2);
  EXPECT_FALSE(hidden.screen.cursor_visible);
  Result shown = run_program(shell(R"(printf '\033[?25l\033[?25h')"));
  EXPECT_EQ(shown.screen.bells, 0);
  EXPECT_TRUE(shown.screen.cursor_visible);
}

TEST(Harness, KillsAndFailsAChildThatHangs) {
  Launch launch = shell("sleep 30");
  launch.timeout = std::chrono::milliseconds(200);
  Result result;
  // Passes if the statement raises exactly one non-fatal failure containing this text, and keeps
  // that failure from counting against this test. `result` is declared outside so it can be
  // checked afterwards.
  EXPECT_NONFATAL_FAILURE(result = run_program(launch), "did not end within 200 ms");
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
}

TEST(Harness, MeasuresElapsedTime) {
  Result result = run_program(shell("sleep 0.3"));
  // A lower bound alone, since a busy machine may take longer.
  EXPECT_GE(result.elapsed.count(), 300);
}

TEST(Harness, FindsRawControlBytesInTheTerminalStream) {
  struct Case {
    std::string stream;
    std::vector<std::string> expected;
  };
  // Escape, CR, LF, BEL and well-formed UTF-8 pass. U+009B is well-formed too, but a control
  // character, so its two bytes give one report; a truncated sequence gives one for each byte.
  const Case cases[] = {
      {"\x1b[0;93;40mA\r\n\a\xe2\x98\xba", {}},
      {"A\x01", {"0x01 at offset 1"}},
      {"\x7f\x08", {"0x7F at offset 0", "0x08 at offset 1"}},
      {"\xc2\x9b", {"C1 control U+009B at offset 0"}},
      {"\x81", {"not UTF-8: 0x81 at offset 0"}},
      {"\xe2\x98", {"not UTF-8: 0xE2 at offset 0", "not UTF-8: 0x98 at offset 1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stray_control_bytes(c.stream), c.expected) << testing::PrintToString(c.stream);
  }
}

TEST(Harness, PrintsAfterTheRunInTheColoursTheChildLeft) {
  // The colours are left set without a reset, so the text printed afterwards must take them: 93 as
  // 14 and 44 as 1.
  Launch launch = shell(R"(printf 'ab\033[0;93;44m')");
  launch.printed_after = "$ x";
  const Result result = run_program(launch);
  EXPECT_EQ(result.screen.row_text(1), "ab");
  ASSERT_EQ(result.printed_after.size(), 3u);
  EXPECT_EQ(result.printed_after[0].text, "$");
  EXPECT_EQ(result.printed_after[2].text, "x");
  EXPECT_EQ(result.printed_after[0].fg, 14);
  EXPECT_EQ(result.printed_after[0].bg, 1);
}

TEST(Harness, ReadsTheLinesLeftForTheShell) {
  Launch idle = shell("printf ready; sleep 0.3");
  idle.typing = TimedTyping{"ls -l\rpw", {0, "ready"}};
  const Result result = run_program(idle);
  // The unfinished line is not there to read yet, nor counted.
  EXPECT_EQ(result.typeahead, "ls -l\n");
  // Five characters of `ls -l` plus its line end.
  EXPECT_EQ(result.typeahead_left, 6);
}

TEST(Harness, StopsReadingSoThatTheChildsOutputIsHeldUp) {
  Launch launch = shell("printf ready; head -c 1000000 /dev/zero | tr '\\0' x; printf done");
  launch.stop_reading = Trigger{0, "ready"};
  // Counted from "ready", which is read before reading stops; the 300 ms let the pipeline fill the
  // buffer and block.
  launch.signal = TimedSignal{SIGTERM, {300, "ready"}};
  const Result result = run_program(launch);
  EXPECT_EQ(result.term_signal, SIGTERM);
  // Only what the terminal's buffer held when the child was killed.
  EXPECT_LT(result.terminal_bytes.size(), 1000000u);
  // The shell waits for the blocked pipeline, so it never reaches the last `printf`.
  EXPECT_EQ(result.terminal_bytes.find("done"), std::string::npos);
}

// Held up from the start, the child's first write waits: it dies of the signal with nothing of
// its own on the terminal. Held up from some output on, for a while, it goes on afterwards.
TEST(Harness, HoldsTheTerminalUpFromTheStartOrForAWhile) {
  Launch from_start = shell("printf ready; printf done");
  from_start.held_up_from_the_start = true;
  // The empty text makes the delay count from the start; waiting for "ready" would never end, as
  // it cannot get out.
  from_start.signal = TimedSignal{SIGTERM, {300, ""}};
  const Result held = run_program(from_start);
  EXPECT_EQ(held.term_signal, SIGTERM);
  EXPECT_EQ(held.terminal_bytes.find("ready"), std::string::npos);

  Launch for_a_while = shell("printf ready; head -c 300000 /dev/zero | tr '\\0' x; printf done");
  for_a_while.stop_reading = Trigger{0, "ready"};
  for_a_while.fill_when_reading_stops = true;
  // Without this the 300000 bytes would stay blocked; with it the pipeline drains, and the script
  // reaches `done` and exits with 0.
  for_a_while.read_again_after_ms = 200;
  const Result later = run_program(for_a_while);
  EXPECT_TRUE(later.exited_with(0));
  EXPECT_NE(later.terminal_bytes.find("done"), std::string::npos);
}

// As after `&`: a process group of its own that the terminal's foreground is not. A stopped job
// killed as a shell's kill does it (the signal, then SIGCONT) dies of the signal.
TEST(Harness, RunsTheChildAsABackgroundJob) {
  // Field 5 of the stat line is the process group and field 8 the terminal's foreground group;
  // they are equal for a foreground job.
  Launch launch = shell(
      "awk '{ print ($5 == $8 ? \"foreground\" : \"background\") }' /proc/$$/stat;"
      " kill -STOP $$; sleep 5");
  launch.background = true;
  // "ground" matches either word, so the signal is sent whichever is printed. SIGCONT has to
  // follow, because a stopped process does not act on SIGTERM until it is continued.
  launch.signal = TimedSignal{SIGTERM, {100, "ground"}, true};
  const Result result = run_program(launch);
  EXPECT_EQ(result.screen.row_text(1), "background");
  EXPECT_EQ(result.term_signal, SIGTERM);
  EXPECT_FALSE(result.timed_out);
}

TEST(Harness, StopsAndContinuesTheChildAsAShellsJob) {
  // The sleep leaves time to stop the job between the two letters.
  Launch launch = shell("printf A; sleep 0.5; printf B");
  // Filled in place: g++ 12 at -O3 takes a temporary here for uninitialised.
  StopAndContinue& stop = launch.stop.emplace();
  stop.when = Trigger{0, "A"};
  // Starts with a line end because the cursor stands after "A" on row 1; the notice thus falls on
  // row 2 and the prompt on row 3.
  stop.shell_output = "\r\n[1]+ Stopped\n$ fg";
  const Result result = run_program(launch);
  ASSERT_TRUE(result.stopped);
  EXPECT_EQ(result.screen_when_stopped.row_text(1), "A");
  EXPECT_EQ(result.screen_with_shell_output.row_text(2), "[1]+ Stopped");
  EXPECT_EQ(result.screen_with_shell_output.row_text(3), "$ fg");
  // "B" lands where the shell's output left the cursor, not next to "A".
  EXPECT_EQ(result.screen.row_text(3), "$ fgB");
  // The shell's bytes are not the child's.
  EXPECT_EQ(result.terminal_bytes, "AB");
  EXPECT_TRUE(result.exited_with(0));
}

TEST(Harness, AppliesTheAddressSpaceLimitInTheChild) {
  Launch launch = shell("ulimit -v");
  launch.address_space_limit = rlim_t{64} << 20;
  const Result result = run_program(launch);
  // `ulimit -v` counts in units of 1024 bytes: 64 << 20 is 67108864 bytes, which gives 65536.
  EXPECT_EQ(result.screen.row_text(1), "65536");
}

}  // namespace
}  // namespace ulpurge::e2e
