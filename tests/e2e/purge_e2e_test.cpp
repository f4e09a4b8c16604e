// The purge pass seen from outside: which lines leave the upload log, how the kept ones are
// written back, what the screen reports, and what a failure while writing leaves on disk.
#include "board.h"

namespace ulpurge::e2e {
namespace {

// Drives the purge program end to end: each test builds an upload log, launches the program on it
// in a prepared folder, and compares the final screen and files with what it expects. On success
// the kept lines become the new upload log and the old one survives byte for byte as the backup.
// On failure the upload log stays as it was and no backup appears. The success tests take their
// expected screen from one helper, while the failure tests pass through a shared checker that
// builds its own rows and compares the whole folder.
Launch purge(std::vector<std::string> args, const std::string& log) {
  return in_board(std::move(args), {{std::string(k_upload_log), Entry::file(log)}});
}

std::vector<Row> normal_screen(const std::string& target, int found_lines) {
  std::vector<Row> rows{Row{shown_banner()}, Row{""}, Row{"WORKING"}};
  for (int i = 0; i < found_lines; ++i) rows.push_back(Row{std::string(k_found) + target});
  rows.push_back(grey_empty_row());
  return rows;
}

TEST(Purge, TypicalRunRemovesTheNamedLineAndKeepsTheOldLogAsBackup) {
  const std::string mary = log_line("MARY");
  const std::string john = log_line("JOHN");
  const std::string pete = log_line("PETE");
  const std::string log = crlf_lines({mary, john, pete});
  const Result result = run_program(purge({"JOHN"}, log));
  EXPECT_TRUE(screen_shows(result.screen, normal_screen("JOHN", 1)));
  EXPECT_EQ(result.screen.cursor_row, 6);
  EXPECT_EQ(result.screen.cursor_col, 1);
  EXPECT_TRUE(ended_cleanly(result));
  const Folder expected = {
      {std::string(k_upload_log), Entry::file(crlf_lines({mary, pete}))},
      {std::string(k_backup_log), Entry::file(log)},
  };
  // Comparing the whole folder also proves that no work file or other extra file is left behind.
  EXPECT_EQ(result.folder, expected);
}

// A name typed wrong shows the screen of any run, and still replaces the backup: once the
// terminal is back, one line on standard error says so. A run that removed lines says nothing.
TEST(Purge, ARunThatRemovedNothingSaysWhatItDidToTheBackup) {
  const std::string log = crlf_lines({log_line("JOHN SMITH"), log_line("MARY")});
  const std::string old_backup = crlf_lines({log_line("PETE")});
  struct Case {
    const char* label;
    std::vector<std::string> args;
    bool had_backup;
    std::string target;
    int found;
    std::string why;
  };
  const Case cases[] = {
      {"a name typed wrong, a backup replaced",
       {"john", "smyth"},
       true,
       "JOHN SMYTH",
       0,
       "ulpurge: no line of JOHN SMYTH was found; UPLOADLG.BAK now holds the log as it was (the "
       "backup before it is gone)\n"},
      {"a name typed wrong, no backup before",
       {"john", "smyth"},
       false,
       "JOHN SMYTH",
       0,
       "ulpurge: no line of JOHN SMYTH was found; UPLOADLG.BAK now holds the log as it was\n"},
      {"a name that removed a line", {"john", "smith"}, true, "JOHN SMITH", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Folder board = {{std::string(k_upload_log), Entry::file(log)}};
    if (c.had_backup) board[std::string(k_backup_log)] = Entry::file(old_backup);
    Launch launch = in_board(c.args, board);
    launch.printed_after = k_prompt;
    const Result result = run_program(launch);
    // The screen is the run's own; the line comes after the terminal is handed back.
    EXPECT_TRUE(screen_shows(result.screen, normal_screen(c.target, c.found)));
    EXPECT_TRUE(printed_in_default_colours(result));
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(result.stderr_bytes, c.why);
    EXPECT_EQ(result.file(std::string(k_backup_log)), log);
  }
}

TEST(Purge, KeptLinesAreWrittenBackWithTheLineEndsTheRulesGive) {
  const std::string j = log_line("JOHN");
  struct Case {
    const char* label;
    std::string log;
    std::string kept;
    int found;
  };
  // A line that ended in LF alone keeps that LF; one ended by CR LF, CR alone, ^Z or the end of
  // the log is written with CR LF. So "a\r\n\n\rb" is read as "a", an empty LF line, an empty CR
  // line and "b", giving "a\r\n\n\r\nb\r\n". Data after ^Z is ignored, so a JOHN line there is
  // neither reported nor kept.
  const Case cases[] = {
      {"CR LF lines", "a\r\n" + j + "\r\nb\r\n", "a\r\nb\r\n", 1},
      {"last line without a line end", "a\r\n" + j + "\r\nb", "a\r\nb\r\n", 1},
      {"a matching last line without a line end", "a\r\n" + j, "a\r\n", 1},
      {"^Z after the last line", "a\r\nb\r\n\x1a", "a\r\nb\r\n", 0},
      {"^Z inside a line ends the data", "a\r\nb\x1a" + j + "\r\n", "a\r\nb\r\n", 0},
      {"CR alone", "a\r" + j + "\rb\r", "a\r\nb\r\n", 1},
      {"LF alone ends a line and stays", "a\nb\n", "a\nb\n", 0},
      {"LF lines, the matching one dropped", j + "\nmore\n", "more\n", 1},
      {"a LF after CR LF is an empty line", "a\r\n\nb", "a\r\n\nb\r\n", 0},
      {"CR LF LF CR: an empty LF line, an empty CR line", "a\r\n\n\rb", "a\r\n\n\r\nb\r\n", 0},
      {"LF CR: an LF line, then an empty CR line", "a\n\rb", "a\n\r\nb\r\n", 0},
      {"CR CR LF makes an empty line", "a\r\r\nb", "a\r\n\r\nb\r\n", 0},
      {"empty lines", "\r\n\r\n", "\r\n\r\n", 0},
      {"an empty log", "", "", 0},
      {"every line matches", j + "\r\n" + j + "\r\n", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = run_program(purge({"JOHN"}, c.log));
    EXPECT_TRUE(screen_shows(result.screen, normal_screen("JOHN", c.found)));
    EXPECT_TRUE(ended_cleanly(result));
    // An expected empty string means the file exists with no bytes, which differs from the absent
    // file that nullopt stands for below.
    EXPECT_EQ(result.file(std::string(k_upload_log)), c.kept);
    EXPECT_EQ(result.file(std::string(k_backup_log)), c.log);
    EXPECT_EQ(result.file(std::string(k_work_file)), std::nullopt);
  }
}

TEST(Purge, TheNameFieldStartsAtColumn20AndIsComparedExactly) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string shown;  // the target as the report line shows it
    std::vector<std::string> dropped;
    std::vector<std::string> kept;
  };
  // The target is upper-cased, except that sysop in any letter case becomes "Sysop"; the log's own
  // bytes are compared unchanged, so "John" stays. A match needs the target at column 20 but
  // nothing after it: "JOHNSON" is dropped for "JOHN", and the hand-written GAME.ZIP line is kept
  // because its JOHN starts at column 19. In the code page case byte 0x81 becomes 0x9A, while the
  // expected screen text is Unicode.
  const Case cases[] = {
      {"a longer name starting with the target",
       {"john"},
       "JOHN",
       {log_line("JOHNSON"), log_line("JOHN SMITH"), log_line("JOHN", "")},
       {log_line("JOH", ""), "03-14-94 GAME.ZIP JOHN  x", log_line(" JOHN"), log_line("John"),
        "short line", ""}},
      {"letter case of the sysop",
       {"sYsOp"},
       "Sysop",
       {log_line("Sysop")},
       {log_line("SYSOP"), log_line("sysop")}},
      {"trailing blanks count", {"bob  "}, "BOB  ", {log_line("BOB  ")}, {log_line("BOB x")}},
      {"arguments joined with one blank",
       {"john", "smith"},
       "JOHN SMITH",
       {log_line("JOHN SMITH")},
       {log_line("JOHN  SMITH")}},
      {"code page upper case",
       {"m\x81ller"},
       "MÜLLER",
       {log_line("M\x9aLLER")},
       {log_line("m\x81ller"), log_line("M\x81LLER")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Dropped and kept lines interleaved, so that the kept ones must stay in order.
    std::vector<std::string> lines;
    // The longer list sets the count, so leftovers follow at the end: three dropped and six kept
    // lines give K D K D K D K K K.
    for (size_t i = 0; i < std::max(c.dropped.size(), c.kept.size()); ++i) {
      if (i < c.kept.size()) lines.push_back(c.kept[i]);
      if (i < c.dropped.size()) lines.push_back(c.dropped[i]);
    }
    const Result result = run_program(purge(c.args, crlf_lines(lines)));
    EXPECT_TRUE(
        screen_shows(result.screen, normal_screen(c.shown, static_cast<int>(c.dropped.size()))));
    EXPECT_EQ(result.file(std::string(k_upload_log)), crlf_lines(c.kept));
    EXPECT_TRUE(ended_cleanly(result));
  }
}

TEST(Purge, ALineOfTheLongestLengthIsCopiedWhole) {
  // The unpadded line is 43 bytes: 19 before the name, 4 for PETE and 20 after it. The padding
  // brings it to 32,750, the longest length accepted; one byte more is an error, as a later test
  // checks.
  const std::string longest = log_line("PETE") + std::string(32750 - 23 - 20, 'x');
  ASSERT_EQ(longest.size(), 32750u);
  const std::string log = crlf_lines({longest, log_line("JOHN")});
  const Result result = run_program(purge({"JOHN"}, log));
  EXPECT_TRUE(screen_shows(result.screen, normal_screen("JOHN", 1)));
  EXPECT_EQ(result.file(std::string(k_upload_log)), crlf_lines({longest}));
  EXPECT_TRUE(ended_cleanly(result));
}

// A failure while the work file is being made shows "error!" and leaves the upload log as it
// was; the work file holds what had been written.
struct FailureCase {
  const char* label;
  Launch launch;
  // False when the work file cannot be opened, since the error then comes before WORKING is shown.
  bool working_shown;
  // Matches reported before the failure; the checker prints them with the name JOHN, so a launch
  // that expects any must purge that name.
  int found_lines;
  Folder expected;
};

void check_failure(const FailureCase& c) {
  SCOPED_TRACE(c.label);
  const Result result = run_program(c.launch);
  std::vector<Row> rows{Row{shown_banner()}, Row{""}};
  if (c.working_shown) rows.push_back(Row{"WORKING"});
  for (int i = 0; i < c.found_lines; ++i) rows.push_back(Row{std::string(k_found) + "JOHN"});
  rows.push_back(Row{std::string(k_error)});
  rows.push_back(grey_empty_row());
  EXPECT_TRUE(screen_shows(result.screen, rows));
  EXPECT_TRUE(ended_cleanly(result));
  EXPECT_EQ(result.folder, c.expected);
}

TEST(Purge, ARefusedWorkFileShowsErrorAndChangesNothing) {
  const std::string log = crlf_lines({log_line("JOHN"), log_line("MARY")});
  const Entry upload_log = Entry::file(log);
  const std::string def(k_upload_log);
  const std::string work(k_work_file);
  // The link cases prove that links are not followed: "victim" keeps its contents and "nowhere" is
  // not created.
  const FailureCase cases[] = {
      {"read-only work file",
       purge({"JOHN"}, log),
       false,
       0,
       {{def, upload_log}, {work, Entry::file("left from before\r\n", 0444)}}},
      {"a directory named like the work file",
       purge({"JOHN"}, log),
       false,
       0,
       {{def, upload_log}, {work, Entry::directory()}}},
      {"a symbolic link named like the work file",
       purge({"JOHN"}, log),
       false,
       0,
       {{def, upload_log}, {work, Entry::symlink("victim")}, {"victim", Entry::file("precious")}}},
      {"a dangling symbolic link named like the work file",
       purge({"JOHN"}, log),
       false,
       0,
       {{def, upload_log}, {work, Entry::symlink("nowhere")}}},
  };
  // Taken by copy because the start folder is replaced: the obstacle must exist before the run,
  // and the same folder must be found after it.
  for (FailureCase c : cases) {
    c.launch.folder = c.expected;
    check_failure(c);
  }
}

TEST(Purge, ATooLongLineShowsErrorAndLeavesTheLinesBeforeIt) {
  const std::string too_long = log_line("PETE") + std::string(32751 - 23 - 20, 'x');
  ASSERT_EQ(too_long.size(), 32751u);
  // MARY is written and JOHN reported before the long line stops the run, so the work file holds
  // MARY alone and "after" is never reached.
  const std::string log = crlf_lines({log_line("MARY"), log_line("JOHN"), too_long, "after"});
  FailureCase c{"32,751 bytes",
                purge({"JOHN"}, log),
                true,
                1,
                {{std::string(k_upload_log), Entry::file(log)},
                 {std::string(k_work_file), Entry::file(crlf_lines({log_line("MARY")}), 0600)}}};
  check_failure(c);
}

// A full disk is not left full of a work file that no run will use: the board must be able to
// log its next upload. The work file keeps its name, empty.
TEST(Purge, AFullDiskShowsErrorAndLeavesTheWorkFileEmpty) {
  // Far more than any output buffer, so the limit is met while the log is still being read.
  std::vector<std::string> lines{log_line("JOHN")};
  std::vector<std::string> kept;
  for (int i = 0; i < 40000; ++i) kept.push_back(log_line("MARY") + " #" + std::to_string(i));
  lines.insert(lines.end(), kept.begin(), kept.end());
  const std::string log = crlf_lines(lines);
  constexpr rlim_t k_limit = 300000;
  FailureCase c{"file size limit",
                purge({"JOHN"}, log),
                true,
                1,
                {{std::string(k_upload_log), Entry::file(log)},
                 {std::string(k_work_file), Entry::file("", 0600)}}};
  c.launch.file_size_limit = k_limit;
  check_failure(c);
}

}  // namespace
}  // namespace ulpurge::e2e
