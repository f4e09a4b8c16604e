// The command line as a Unix user types it: --help (or -h) and --version answered without
// touching the board, every other command line taken as a name.
#include "board.h"

namespace ulpurge::e2e {
namespace {

const std::string k_def(k_upload_log);
const std::string k_bak(k_backup_log);

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndTouchNothing) {
  // A board that any run would change: the rotation would delete this backup.
  const Folder board = {
      {k_def, Entry::file(crlf_lines({log_line("--HELP"), log_line("-H"), log_line("--VERSION")}))},
      {k_bak, Entry::file("the one undo a sysop has\r\n")},
  };
  struct Case {
    const char* arg;
    std::string output_start;
  };
  const Case cases[] = {
      {"--help", "Usage: ulpurge NAME\n"},
      {"-h", "Usage: ulpurge NAME\n"},
      {"--version", "ulpurge 3.0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const Result result = run_program(in_board({c.arg}, board));
    EXPECT_EQ(result.stdout_bytes.rfind(c.output_start, 0), 0u) << result.stdout_bytes;
    EXPECT_EQ(result.stdout_bytes.back(), '\n');
    EXPECT_EQ(result.terminal_bytes, "") << "the screen was touched";
    EXPECT_TRUE(result.echo_on());
    EXPECT_TRUE(result.exited_with(0));
    EXPECT_EQ(result.folder, board);
  }
}

TEST(CommandLine, EveryOtherCommandLineIsAName) {
  const std::string helper = log_line("--HELPER");
  const std::string help = log_line("--HELP");  // followed by two blanks
  const std::string mary = log_line("MARY");
  const std::string log = crlf_lines({helper, help, mary});
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string name;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"a longer word", {"--helper"}, "--HELPER", {help, mary}},
      {"a leading blank", {" --help"}, "--HELP", {mary}},
      {"an empty second argument", {"--help", ""}, "--HELP ", {helper, mary}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = run_program(in_board(c.args, {{k_def, Entry::file(log)}}));
    EXPECT_NE(result.terminal_bytes.find(std::string(k_found) + c.name), std::string::npos)
        << result.screen.dump();
    EXPECT_EQ(result.file(k_def), crlf_lines(c.kept));
    EXPECT_EQ(result.file(k_bak), log);
    EXPECT_TRUE(ended_cleanly(result));  // nothing on standard output among the rest
  }
}

// The board writes MÜLLER in code page 437 (0x9A); a UTF-8 terminal types ü as C3 BC.
TEST(CommandLine, ANameTypedOnAUtf8TerminalFindsTheBoardsLetters) {
  const std::string mueller = log_line("M\x9aLLER");
  const std::string mary = log_line("MARY");
  const std::string log = crlf_lines({mueller, mary});
  struct Case {
    const char* label;
    const char* locale;
    std::string arg;
    bool found;
  };
  const Case cases[] = {
      {"UTF-8 locale", "C.UTF-8", "m\u00fcller", true},
      {"the board's byte on a UTF-8 terminal", "C.UTF-8", "m\x81ller", true},
      {"a locale that is not UTF-8", "C", "m\u00fcller", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch = in_board({c.arg}, {{k_def, Entry::file(log)}});
    launch.env = {{"LC_ALL", c.locale}};
    const Result result = run_program(launch);
    const std::vector<std::string> kept =
        c.found ? std::vector<std::string>{mary} : std::vector<std::string>{mueller, mary};
    EXPECT_EQ(result.file(k_def), crlf_lines(kept));
    if (c.found) {
      EXPECT_EQ(result.screen.row_text(4), std::string(k_found) + "M\u00dcLLER")
          << result.screen.dump();
    } else {
      EXPECT_EQ(result.terminal_bytes.find(k_found), std::string::npos) << result.screen.dump();
    }
    EXPECT_TRUE(ended_cleanly(result));
  }
}

}  // namespace
}  // namespace ulpurge::e2e
