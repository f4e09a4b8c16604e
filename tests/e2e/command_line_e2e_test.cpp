// The command line as a Unix user types it: a first argument that begins with '-' is an option,
// never a name. --help (or -h) and --version are answered without touching the board, -n (or
// --dry-run) previews, "--" lets a name begin with '-', and any other option is refused before
// anything is touched.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "board.h"

namespace ulpurge::e2e {
namespace {

const std::string k_def(k_upload_log);
const std::string k_bak(k_backup_log);

const std::string k_usage =
    "Usage: ulpurge [-n|--dry-run] [--] NAME\n"
    "       ulpurge -h|--help|--version\n";

std::string refusal(const std::string& why, const std::string& as_name) {
  return "ulpurge: " + why + " (a name that begins with '-' follows '--': ulpurge -- " + as_name +
         ")\n" + k_usage;
}

std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}

// What becomes of the board.
enum class Board {
  untouched,  // every file as it was
  purged,     // the name's lines removed, the old log the backup
};

TEST(CommandLine, AnOptionIsNeverAName) {
  const std::string john = log_line("JOHN");
  const std::string bob = log_line("-BOB");
  const std::string mary_jones = log_line("MARY JONES");
  const std::string dash_n = log_line("-N MARY JONES");
  const std::string helper = log_line("--HELPER");
  const std::string h_x = log_line("-H X");
  const std::string john_n = log_line("JOHN -N");
  const std::vector<std::string> lines = {john, bob, mary_jones, dash_n, helper, h_x, john_n};
  // A board that any run would change: the rotation would replace this backup.
  const Folder board = {
      {k_def, Entry::file(crlf_lines(lines))},
      {k_bak, Entry::file("the one undo a sysop has\r\n")},
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;       // exactly
    std::string out = "";  // exactly
    Board after = Board::untouched;
    std::string removed = "";   // for a purge: the one line it removes
    bool usage_screen = false;  // the run's usage screen, as for no name
  };
  const std::vector<Case> cases = {
      {{"-x"}, 2, refusal("unknown option '-x'", "-x")},
      {{"--helper"}, 2, refusal("unknown option '--helper'", "--helper")},
      {{"-bob"}, 2, refusal("unknown option '-bob'", "-bob")},
      {{"-"}, 2, refusal("unknown option '-'", "-")},
      {{"-N", "mary", "jones"}, 2, refusal("unknown option '-N'", "-N mary jones")},
      {{"--dry-run=john"}, 2, refusal("unknown option '--dry-run=john'", "--dry-run=john")},
      {{"-h", "x"}, 2, refusal("option '-h' takes no arguments, but 'x' follows it", "-h x")},
      {{"--help", "me"},
       2,
       refusal("option '--help' takes no arguments, but 'me' follows it", "--help me")},
      {{"--version", ""},
       2,
       refusal("option '--version' takes no arguments, but '' follows it", "--version ''")},
      {{"--"}, 0, "", "", Board::untouched, "", true},
      {{"--", "-bob"}, 0, "", "", Board::purged, bob},
      {{"--", "-h", "x"}, 0, "", "", Board::purged, h_x},
      {{"john", "-n"}, 0, "", "", Board::purged, john_n},
      {{"-n", "mary", "jones"}, 0, "", mary_jones + "\n"},
      {{"--dry-run", "mary", "jones"}, 0, "", mary_jones + "\n"},
      {{"-n", "--", "-bob"}, 0, "", bob + "\n"},
      {{"-n"}, 2, "ulpurge: the name must be two characters or more\n" + k_usage},
      {{"-n", "--"}, 2, "ulpurge: the name must be two characters or more\n" + k_usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    Launch launch = in_board(c.args, board);
    launch.stderr_to = Stream::captured;
    // Another run holds the folder: whatever takes no lock ends at once all the same.
    int held = -1;
    if (c.after == Board::untouched && !c.usage_screen) {
      launch.prepare = [&held](const std::filesystem::path& folder) {
        held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
      };
    }
    const Result result = run_program(launch);
    if (held >= 0) ::close(held);
    EXPECT_TRUE(result.exited_with(c.status)) << result.stderr_bytes;
    EXPECT_EQ(result.stderr_bytes, c.err);
    EXPECT_EQ(result.stdout_bytes, c.out);
    if (c.after == Board::untouched) {
      EXPECT_EQ(result.folder, board);
    } else {
      std::vector<std::string> kept;
      for (const std::string& line : lines) {
        if (line != c.removed) kept.push_back(line);
      }
      EXPECT_EQ(result.file(k_def), crlf_lines(kept));
      EXPECT_EQ(result.file(k_bak), crlf_lines(lines));
    }
    if (c.after == Board::purged || c.usage_screen) {
      EXPECT_TRUE(ended_cleanly(result));
      if (c.usage_screen) {
        EXPECT_TRUE(screen_shows(
            result.screen, {{std::string(k_usage_1)}, {std::string(k_usage_2)}, grey_empty_row()}));
      }
    } else {
      EXPECT_EQ(result.terminal_bytes, "") << "the screen was touched, or a beep sounded";
      EXPECT_TRUE(result.echo_on());
    }
  }
}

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
      {"--help", "Usage: ulpurge [-n|--dry-run] [--] NAME\n"},
      {"-h", "Usage: ulpurge [-n|--dry-run] [--] NAME\n"},
      {"--version", "ulpurge 3.0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Launch launch = in_board({c.arg}, board);
    launch.stderr_to = Stream::captured;
    const Result result = run_program(launch);
    EXPECT_EQ(result.stdout_bytes.rfind(c.output_start, 0), 0u) << result.stdout_bytes;
    EXPECT_EQ(result.stdout_bytes.back(), '\n');
    EXPECT_EQ(result.stderr_bytes, "");
    EXPECT_EQ(result.terminal_bytes, "") << "the screen was touched";
    EXPECT_TRUE(result.echo_on());
    EXPECT_TRUE(result.exited_with(0));
    EXPECT_EQ(result.folder, board);
  }
}

// A full disk under standard output: the answer failed, and says so; the board is untouched.
TEST(CommandLine, AnswersIntoAFullDeviceFailWithALineOnStandardError) {
  struct Case {
    std::string args;
    int status;
  };
  const Case cases[] = {{"--help", 1}, {"-h", 1}, {"--version", 1}, {"-n john", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Launch launch = in_board({"-c", "\"$0\" " + c.args + " >/dev/full", ULPURGE_BINARY},
                             {{k_def, Entry::file(crlf_lines({log_line("JOHN")}))}});
    launch.program = "/bin/sh";
    launch.stderr_to = Stream::captured;
    launch.env = {{"LC_ALL", "C"}};  // the system's words in English
    const Result result = run_program(launch);
    EXPECT_TRUE(result.exited_with(c.status));
    EXPECT_EQ(result.stderr_bytes,
              "ulpurge: cannot write to standard output: No space left on device\n");
    EXPECT_EQ(result.terminal_bytes, "");
    EXPECT_EQ(result.folder, launch.folder);
  }
}

TEST(CommandLine, WordsAfterTheFirstAreTheName) {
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
      {"a name after the end of the options", {"--", "--helper"}, "--HELPER", {help, mary}},
      {"a leading blank", {" --help"}, "--HELP", {mary}},
      {"an empty second argument", {"--", "--help", ""}, "--HELP ", {helper, mary}},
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
