#include "run/unix_options.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace ulpurge::run {
namespace {

struct Read {
  CommandLine line;
  std::string tail;  // the name's words as a command tail
};

// Puts the program's name in front of `args`, as a real argv has it, and takes argc before the
// closing null is added, so that the null is not counted. The tail is built for every outcome:
// help, version and a refusal set name_from to argc, which leaves no words for it.
Read read(const std::vector<const char*>& args) {
  std::vector<const char*> argv{"ulpurge"};
  argv.insert(argv.end(), args.begin(), args.end());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  Read result{read_command_line(argc, argv.data()), ""};
  result.tail = name_tail(result.line, argc, argv.data(), name::Typed::as_bytes);
  return result;
}

// Brackets keep an empty argument visible and show where each one ends: {"--help", ""} becomes
// [--help][].
std::string shown(const std::vector<const char*>& args) {
  std::string text;
  for (const char* arg : args) text += std::string("[") + arg + "]";
  return text;
}

// Only the first argument may be an option; every word after the options is the name's.
TEST(UnixOptions, TheFirstArgumentIsAnOptionWhenItBeginsWithADash) {
  struct Case {
    std::vector<const char*> args;  // after the program's name
    UnixOption option;
    std::string tail;  // for a run and a dry run: the command tail of the name
  };
  // Each word brings one blank in front of it, so an empty argument gives " " and " --help" gives
  // two blanks. Only one "--" ends the options: -n -- -- leaves " --" as the name.
  const Case cases[] = {
      {{}, UnixOption::none, ""},
      {{"john", "smith"}, UnixOption::none, " john smith"},
      {{"john", "-n"}, UnixOption::none, " john -n"},
      {{"john", "--help"}, UnixOption::none, " john --help"},
      {{" --help"}, UnixOption::none, "  --help"},
      {{""}, UnixOption::none, " "},
      {{"--help"}, UnixOption::help, ""},
      {{"-h"}, UnixOption::help, ""},
      {{"--version"}, UnixOption::version, ""},
      {{"--"}, UnixOption::none, ""},
      {{"--", "-bob"}, UnixOption::none, " -bob"},
      {{"--", "--", "x"}, UnixOption::none, " -- x"},
      {{"--", "--help"}, UnixOption::none, " --help"},
      {{"-n"}, UnixOption::dry_run, ""},
      {{"--dry-run"}, UnixOption::dry_run, ""},
      {{"-n", "mary", "jones"}, UnixOption::dry_run, " mary jones"},
      {{"--dry-run", "john", "smith"}, UnixOption::dry_run, " john smith"},
      {{"-n", "--"}, UnixOption::dry_run, ""},
      {{"-n", "--", "-bob"}, UnixOption::dry_run, " -bob"},
      {{"-n", "--", "--"}, UnixOption::dry_run, " --"},
      {{"-n", "john", "--", "x"}, UnixOption::dry_run, " john -- x"},
      {{"-n", "--help"}, UnixOption::dry_run, " --help"},
      {{"-x"}, UnixOption::refused, ""},
      {{"-"}, UnixOption::refused, ""},
      {{"--helper"}, UnixOption::refused, ""},
      {{"--HELP"}, UnixOption::refused, ""},
      {{"-H"}, UnixOption::refused, ""},
      {{"-N", "john"}, UnixOption::refused, ""},
      {{"--dry-run=john"}, UnixOption::refused, ""},
      {{"-bob", "smith"}, UnixOption::refused, ""},
      {{"-h", "x"}, UnixOption::refused, ""},
      {{"--help", ""}, UnixOption::refused, ""},
      {{"--version", "--help"}, UnixOption::refused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    const Read got = read(c.args);
    EXPECT_EQ(got.line.option, c.option);
    if (c.option == UnixOption::none || c.option == UnixOption::dry_run) {
      EXPECT_EQ(got.tail, c.tail);
    }
    // A refusal text is there exactly when the line is refused; its wording is compared in the
    // next test.
    EXPECT_EQ(got.line.refusal.empty(), c.option != UnixOption::refused) << got.line.refusal;
  }
}

// One line that names the argument and gives the command that takes it as a name, then the
// usage; nothing in it acts on a terminal, and the command given is one a shell reads back.
TEST(UnixOptions, ARefusalNamesTheArgumentAndTheCommandForSuchAName) {
  // Written out instead of taken from k_usage, so that a change to that text fails here.
  const std::string usage =
      "Usage: ulpurge [-n|--dry-run] [--] NAME\n"
      "       ulpurge -h|--help|--version\n";
  struct Case {
    std::vector<const char*> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"-x"},
       "ulpurge: unknown option '-x' (a name that begins with '-' follows '--': ulpurge -- -x)"},
      {{"-bob", "smith"},
       "ulpurge: unknown option '-bob' (a name that begins with '-' follows '--': "
       "ulpurge -- -bob smith)"},
      {{"-h", "x"},
       "ulpurge: option '-h' takes no arguments, but 'x' follows it (a name that begins with "
       "'-' follows '--': ulpurge -- -h x)"},
      {{"--help", ""},
       "ulpurge: option '--help' takes no arguments, but '' follows it (a name that begins "
       "with '-' follows '--': ulpurge -- --help '')"},
      {{"-o'brien", "a  b"},
       "ulpurge: unknown option '-o'brien' (a name that begins with '-' follows '--': "
       "ulpurge -- '-o'\\''brien' 'a  b')"},
      {{"-\x1b[2J\x07", "it's\\"},
       "ulpurge: unknown option '-\\x1B[2J\\x07' (a name that begins with '-' follows '--': "
       "ulpurge -- $'-\\x1B[2J\\x07' 'it'\\''s\\')"},
      {{"-\x1b", "it's\\\x7f"},
       "ulpurge: unknown option '-\\x1B' (a name that begins with '-' follows '--': "
       "ulpurge -- $'-\\x1B' $'it\\'s\\\\\\x7F')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    const std::string refusal = read(c.args).line.refusal;
    EXPECT_EQ(refusal, c.first_line + "\n" + usage);
  }
}

TEST(UnixOptions, TheHelpNamesTheSynopsisTheOptionsTheFilesAndTheManual) {
  const std::string help = help_text();
  EXPECT_EQ(help.rfind("Usage: ulpurge [-n|--dry-run] [--] NAME\n", 0), 0u) << help;
  for (const char* part :
       {"UPLOADLG.DEF  the upload log", "UPLOADLG.BAK  the backup log", "TEMPUP.$$D    the work",
        "man ulpurge", "-n, --dry-run NAME", "Every completed run replaces the backup log",
        "-h, --help", "--version", "ulpurge -- -bob", "Exit status:"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(help.back(), '\n');
  // Every line fits an 80-column terminal.
  for (std::size_t start = 0, end; start < help.size(); start = end + 1) {
    end = help.find('\n', start);
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
}

// As a Unix tool's answer: standard output that did not take it all is a failure, whether the
// write said so or only the close did.
TEST(UnixOptions, HelpAndVersionFailWhenStandardOutputRefusesThem) {
  struct Case {
    const char* what;
    UnixOption option;
    int write_error;
    int close_error;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"help written", UnixOption::help, 0, 0, 0, ""},
      {"version written", UnixOption::version, 0, 0, 0, ""},
      {"a full disk", UnixOption::help, ENOSPC, 0, 1,
       "ulpurge: cannot write to standard output: No space left on device\n"},
      {"a refused close", UnixOption::version, 0, EIO, 1,
       "ulpurge: cannot write to standard output: Input/output error\n"},
      {"the write's reason first", UnixOption::version, ENOSPC, EIO, 1,
       "ulpurge: cannot write to standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    std::string err;
    int closes = 0;
    // The fake output keeps the text even when it reports an error, so `out` can be compared in
    // full in the failing cases too.
    const StandardStreams streams{[&](std::string_view text) {
                                    out += text;
                                    return c.write_error;
                                  },
                                  [&] {
                                    ++closes;
                                    return c.close_error;
                                  },
                                  [&](std::string_view text) { err += text; }};
    EXPECT_EQ(answer(c.option, streams), c.status);
    EXPECT_EQ(out, c.option == UnixOption::help ? help_text() : "ulpurge 3.0\n");
    // One close is expected even after a failed write; when both fail, the write's error is the
    // one reported.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
}  // namespace ulpurge::run
