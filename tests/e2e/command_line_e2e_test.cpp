// The command line as a Unix user types it: --help and --version answered without touching the
// board, every other command line taken as a name.
#include "board.h"

namespace ulpurge::e2e {
namespace {

const std::string k_def(k_upload_log);
const std::string k_bak(k_backup_log);

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndTouchNothing) {
  // A board that any run would change: the rotation would delete this backup.
  const Folder board = {
      {k_def, Entry::file(crlf_lines({log_line("--HELP"), log_line("--VERSION")}))},
      {k_bak, Entry::file("the one undo a sysop has\r\n")},
  };
  struct Case {
    const char* arg;
    std::string output_start;
  };
  const Case cases[] = {
      {"--help", "Usage: ulpurge NAME\n"},
      {"--version", "ulpurge 3.0.0\n"},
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

}  // namespace
}  // namespace ulpurge::e2e
