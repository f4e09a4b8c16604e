#include "run/dry_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/fake_folder.h"

namespace ulpurge::run {
namespace {

using test_support::FakeFolder;

TEST(DryRun, NoByteOfALineActsOnATerminal) {
  // The backslash and "[2J" are printable and stay as they are in each form. What matters is the
  // byte before "[2J": with 0x1B a terminal could take it as a command, so it becomes an arrow
  // under UTF-8 and the four characters \x1B elsewhere.
  const std::string line = "A\\\x07\x1b[2J\x9a\xff\x7f";
  struct Case {
    bool terminal;
    bool utf8;
    LineForm form;
    std::string written;
  };
  // Away from a terminal the locale makes no difference, so the first two cases both expect the
  // log's own bytes.
  const Case cases[] = {
      {false, false, LineForm::bytes, line + "\n"},
      {false, true, LineForm::bytes, line + "\n"},
      {true, true, LineForm::glyphs, "A\\\u2022\u2190[2J\u00dc\u00a0\u2302\n"},
      {true, false, LineForm::escaped, "A\\\\x07\\x1B[2J\\x9A\\xFF\\x7F\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.terminal ? "terminal" : "file") + (c.utf8 ? ", UTF-8" : ""));
    const LineForm form = line_form(c.terminal, c.utf8);
    EXPECT_EQ(form, c.form);
    // The text already there must survive, because dry_run gathers many lines in one string.
    std::string out = "before\n";
    append_line(out, line, form);
    EXPECT_EQ(out, "before\n" + c.written);
  }
}

const std::string k_unix_usage =
    "Usage: ulpurge [-n|--dry-run] [--] NAME\n"
    "       ulpurge -h|--help|--version\n";

// The fixed text and the line end take 29 bytes, so a line is 29 bytes plus its name: 39 for JOHN
// SMITH and 33 for MARY. The byte positions expected in the error texts below depend on this.
std::string log_line(std::string_view name) {
  return "03-14-94 A.ZIP     " + std::string(name) + "  a file\r\n";
}

struct Answer {
  int status = -1;
  std::string out;
  std::string err;
  int writes = 0;
  int closes = 0;
};

// The dry run of `words` (after -n), its standard output refusing writes with `write_error`
// and its close with `close_error`.
Answer dry_run_of(FakeFolder& folder, std::vector<const char*> words,
                  name::Typed typed = name::Typed::as_bytes, int write_error = 0,
                  int close_error = 0) {
  std::vector<const char*> argv = {"-n"};
  argv.insert(argv.end(), words.begin(), words.end());
  Answer answer;
  // The text is kept even when the write is refused, and each call gives the same error, so the
  // count of writes shows whether dry_run stops after the first refusal.
  const StandardStreams streams{[&](std::string_view text) {
                                  ++answer.writes;
                                  answer.out += text;
                                  return write_error;
                                },
                                [&] {
                                  ++answer.closes;
                                  return close_error;
                                },
                                [&](std::string_view text) { answer.err += text; }};
  // -n stands where the program's name stands for a run.
  answer.status = dry_run(name::command_tail(static_cast<int>(argv.size()), argv.data(), typed),
                          folder, LineForm::bytes, streams);
  return answer;
}

// Without the line end of each line: what the preview prints of it.
std::string shown(const std::string& log_line) {
  // Takes off CR and LF and puts LF back. The line must have at least those two bytes, or the
  // unsigned length wraps around.
  return log_line.substr(0, log_line.size() - 2) + "\n";
}

// The statuses are grep's, and standard error says why a run would remove nothing.
TEST(DryRun, AnswersWithGrepsStatusesAndSaysWhatARunWouldMeet) {
  const std::string john = log_line("JOHN SMITH");
  const std::string mary = log_line("MARY");
  const std::string too_long = log_line("JOHN" + std::string(32'750, 'x'));
  // The second read block starts at 256 KiB, inside the line of MARY that starts at byte
  // 262,131: the lines before it are three of 39, 33 and 39 bytes and 7,940 of MARY's 33.
  std::string marys;
  for (int i = 0; i < 10'000; ++i) marys += mary;
  struct Case {
    const char* what;
    std::vector<const char*> words;
    std::string log;     // empty: no upload log
    std::string backup;  // empty: no backup log
    std::string failing_call;
    std::string out;
    int status;
    std::string err_part;  // empty: nothing on standard error
  };
  const Case cases[] = {
      {"lines found",
       {"john", "smith"},
       john + mary + john,
       "",
       "",
       shown(john) + shown(john),
       0,
       ""},
      {"the sysop's name",
       {"SysOp"},
       log_line("Sysop") + log_line("SYSOP"),
       "",
       "",
       shown(log_line("Sysop")),
       0,
       ""},
      {"no line found", {"bob"}, john + mary, "", "", "", 1, ""},
      {"the backup log has the same size",
       {"john"},
       john + mary,
       std::string((john + mary).size(), 'x'),
       "",
       shown(john),
       1,
       "a run would stop at the change check"},
      {"the backup log of another size", {"john"}, john + mary, "older", "", shown(john), 0, ""},
      {"no upload log",
       {"john"},
       "",
       "",
       "",
       "",
       2,
       "ulpurge: cannot open the upload log UPLOADLG.DEF: "},
      {"an upload log that cannot be read",
       {"john"},
       john,
       "",
       "open_input UPLOADLG.DEF",
       "",
       2,
       "ulpurge: cannot open the upload log UPLOADLG.DEF: an unforeseen failure\n"},
      {"a backup log that cannot be opened",
       {"john"},
       john,
       "older",
       "size_of UPLOADLG.BAK",
       shown(john),
       2,
       "ulpurge: cannot look at the backup log UPLOADLG.BAK to compare sizes: an unforeseen "
       "failure; a run would stop there with nothing removed\n"},
      {"a line over the limit",
       {"john"},
       john + too_long + john,
       "",
       "",
       shown(john),
       2,
       "the line at byte 39 of the upload log UPLOADLG.DEF is longer than 32,750 bytes: a run "
       "would stop there with nothing removed"},
      {"a read refused part-way",
       {"john"},
       john + mary + john + marys,
       "",
       "read UPLOADLG.DEF 262144",
       shown(john) + shown(john),
       2,
       "ulpurge: cannot read the upload log UPLOADLG.DEF from byte 262131 on: an unforeseen "
       "failure; "
       "a run "
       "would stop there with nothing removed\n"},
      {"-n alone", {}, john, "", "", "", 2, k_unix_usage},
      {"a name too short", {"j"}, john, "", "", "", 2, k_unix_usage},
      {"blanks only", {" ", ""}, john, "", "", "", 2, k_unix_usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFolder folder;
    if (!c.log.empty()) folder.add_file("UPLOADLG.DEF", c.log);
    if (!c.backup.empty()) folder.add_file("UPLOADLG.BAK", c.backup);
    if (!c.failing_call.empty()) folder.fail(c.failing_call, c.failing_call[0] == 'r' ? 72 : 75);
    const Answer answer = dry_run_of(folder, c.words);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.out, c.out);
    if (c.err_part.empty()) {
      EXPECT_EQ(answer.err, "");
    } else {
      EXPECT_NE(answer.err.find(c.err_part), std::string::npos) << answer.err;
      EXPECT_EQ(answer.err.back(), '\n');
    }
    // Standard output, once the preview has written to it, is closed and the close checked.
    EXPECT_EQ(answer.closes, c.err_part == k_unix_usage ? 0 : 1);
    EXPECT_EQ(folder.changes(), std::vector<std::string>{});
    for (const std::string& call : folder.calls()) EXPECT_NE(call, "lock");
    // No text a sysop reads carries a fault number.
    EXPECT_EQ(answer.err.find("fault"), std::string::npos) << answer.err;
    // A name that is not usable opens nothing, as the usage path of a run.
    if (c.err_part == k_unix_usage) {
      EXPECT_EQ(answer.err, "ulpurge: the name must be two characters or more\n" + c.err_part);
      EXPECT_EQ(folder.calls(), std::vector<std::string>{});
    }
  }
}

TEST(DryRun, TheNameIsTheCommandTailByTheRunsRules) {
  const std::string mueller = log_line("M\x9aLLER");
  const std::string blanks = log_line("BOB   X");
  struct Case {
    std::vector<const char*> words;
    name::Typed typed;
    std::string out;
  };
  // Typed as UTF-8, the u-umlaut becomes the single byte 0x81 and its capital 0x9A, which the log
  // holds. Taken as bytes, the same word stays two bytes and finds nothing. In the last case the
  // words are joined by one blank, which with the blank on either side makes the three in "BOB
  // X"; the leading blanks are dropped.
  const Case cases[] = {
      {{"m\u00fcller"}, name::Typed::as_utf8, shown(mueller)},
      {{"m\u00fcller"}, name::Typed::as_bytes, ""},
      {{"m\x81ller"}, name::Typed::as_bytes, shown(mueller)},
      {{"  bob ", " x"}, name::Typed::as_bytes, shown(blanks)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", mueller + blanks + log_line("BOB"));
    EXPECT_EQ(dry_run_of(folder, c.words, c.typed).out, c.out);
  }
}

TEST(DryRun, StandardOutputGetsWholeBuffersAndAFailureThere) {
  std::string log;
  std::string expected;
  // Each printed line is 33 bytes plus the digits of its number, 183,890 bytes in all: two buffers
  // of just over 64 KiB and a rest, so three writes.
  for (int i = 0; i < 5000; ++i) {
    const std::string line = log_line("JOHN " + std::to_string(i));
    log += line + log_line("MARY");
    expected += shown(line);
  }
  FakeFolder folder;
  folder.add_file("UPLOADLG.DEF", log);
  const Answer answer = dry_run_of(folder, {"john"});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.out, expected);
  EXPECT_GT(answer.writes, 1);
  // The division gives 2 here, so at most three writes are allowed; writing line by line would
  // take 5,000.
  EXPECT_LE(answer.writes, static_cast<int>(expected.size() / (64 * 1024)) + 1);

  struct Refusal {
    const char* what;
    int write_error;
    int close_error;
    int writes;
    std::string err;
  };
  // After a refused write the preview still runs to its end, but its text is thrown away, hence
  // one write. A refused close comes after all three writes and still turns the status into 2.
  const Refusal refusals[] = {
      {"a full disk", ENOSPC, 0, 1,
       "ulpurge: cannot write to standard output: No space left on device\n"},
      {"a refused close", 0, EIO, 3,
       "ulpurge: cannot write to standard output: Input/output error\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const Answer refused =
        dry_run_of(folder, {"john"}, name::Typed::as_bytes, r.write_error, r.close_error);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.writes, r.writes) << "nothing more is written once standard output refused";
    EXPECT_EQ(refused.err, r.err);
  }
}

}  // namespace
}  // namespace ulpurge::run
