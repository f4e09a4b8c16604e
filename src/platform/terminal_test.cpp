#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_clock.h"
#include "support/pseudo_terminal.h"
#include "support/terminal_pipe.h"

namespace ulpurge::platform {
namespace {

using test_support::cup;
using test_support::FakeClock;
using test_support::Pipe;

TEST(TerminalDisplay, ColourSettingsAreCompleteAndStartFromZero) {
  const struct {
    std::uint8_t attr;
    ColourMode mode;
    const char* sgr;
  } cases[] = {
      {0x0E, ColourMode::indexed, "\x1b[0;93;40m"},
      {0x07, ColourMode::indexed, "\x1b[0;37;40m"},
      {0x1F, ColourMode::indexed, "\x1b[0;97;44m"},  // white on blue
      {0x04, ColourMode::indexed, "\x1b[0;31;40m"},  // PC red is ANSI red
      {0x43, ColourMode::indexed, "\x1b[0;36;41m"},  // cyan on red
      {0x68, ColourMode::indexed, "\x1b[0;90;43m"},  // dark grey on brown
      {0x0E, ColourMode::truecolor, "\x1b[0;38;2;255;255;85;48;2;0;0;0m"},
      {0x61, ColourMode::truecolor, "\x1b[0;38;2;0;0;170;48;2;170;85;0m"},
      {0x07, ColourMode::truecolor, "\x1b[0;38;2;170;170;170;48;2;0;0;0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << int(c.attr));
    Pipe pipe;
    FakeClock clock;
    TerminalDisplay display(pipe.write_end.get(), 80, 25, c.mode, clock);
    display.glyphs_written(1, 1, "A", c.attr);
    display.glyphs_written(1, 2, "B", c.attr);  // same colour: no second setting
    display.flush(1, 3);
    EXPECT_EQ(pipe.drain(), std::string(c.sgr) + cup(1, 1) + "AB");
  }
}

TEST(TerminalDisplay, ColourModeFromTheEnvironment) {
  EXPECT_EQ(colour_mode_for(nullptr), ColourMode::indexed);
  EXPECT_EQ(colour_mode_for(""), ColourMode::indexed);
  EXPECT_EQ(colour_mode_for("yes"), ColourMode::indexed);
  EXPECT_EQ(colour_mode_for("truecolor"), ColourMode::truecolor);
  EXPECT_EQ(colour_mode_for("24bit"), ColourMode::truecolor);
}

// A terminal that takes the output slowly: every byte still arrives, in order.
TEST(TerminalDisplay, SlowTerminalGetsEveryByte) {
  Pipe pipe;
  ::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096);
  ::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(pipe.read_end.get(), F_SETFL, 0);
  std::string received;
  std::thread reader([&] {
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipe.read_end.get(), buf, sizeof buf)) != 0) {
      if (n > 0) received.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  {
    // More than one gathering's worth: written in pieces as it is made.
    FakeClock clock;
    TerminalDisplay display(pipe.write_end.get(), 400, 250, ColourMode::indexed, clock);
    display.cleared(0x07);
    display.flush(1, 1);
  }
  pipe.write_end.reset();
  reader.join();
  std::string want = "\x1b[0;37;40m";
  for (int row = 1; row <= 250; ++row) want += cup(row, 1) + std::string(400, ' ');
  want += cup(1, 1);
  EXPECT_EQ(received, want);
}

TEST(PlainDisplay, MessagesAsPlainLines) {
  const struct {
    const char* name;
    std::string printed;
    const char* want;
  } cases[] = {
      {"glyphs", "\x01\x81\xFF", "\xE2\x98\xBA\xC3\xBC\xC2\xA0"},
      {"NUL is a blank", std::string("a\0b", 3), "a b"},
      {"escape is an arrow", "\x1b[0m", "\xE2\x86\x90[0m"},
      {"tab after the label", " Found....: \tBOB", " Found....:     BOB"},
      {"tab at the start", "\tx", "        x"},
      {"tab stops restart after a line end", "abc\nde\tx", "abc\nde      x"},
      {"line feed and carriage return", "a\nb\rc", "a\nb\nc"},
      {"executed controls dropped", "\a\x0B\x0C\x1C\x1D\x1E\x1Fz", "z"},
      {"other controls are glyphs", "\x08\x0E", "\xE2\x97\x98\xE2\x99\xAB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    PlainDisplay display(pipe.write_end.get(), nullptr);
    display.text_printed(c.printed);
    display.flush(1, 1);
    EXPECT_EQ(pipe.drain(), c.want);
  }
}

TEST(PlainDisplay, FinishEndsOnlyAnUnfinishedLine) {
  Pipe pipe;
  PlainDisplay display(pipe.write_end.get(), nullptr);
  display.line_ended();
  display.text_printed("Error 241");
  display.flush(1, 1);
  display.finish();
  display.finish();
  EXPECT_EQ(pipe.drain(), "\nError 241\n");

  display.text_printed("done");
  display.line_ended();
  display.flush(1, 1);
  display.finish();
  EXPECT_EQ(pipe.drain(), "done\n");
}

// A pseudo-terminal with its slave side open, as the shell would have it.
struct Pty : test_support::PseudoTerminalTest {
  // The session a run has: opened and prepared.
  std::unique_ptr<TerminalSession> prepared(const char* term = "xterm") {
    auto session = TerminalSession::open(term, name);
    if (session) session->prepare();
    return session;
  }
};

constexpr tcflag_t k_echo_flags = ECHO | ECHOE | ECHOK | ECHONL;
// The terminal's own colours, autowrap and the cursor, as every way out hands them back.
const std::string k_restore = "\x1b[0m\x1b[?7h\x1b[?25h";

TEST_F(Pty, SessionSilencesEchoAndPutsEverythingBack) {
  ASSERT_NE(original.c_lflag & ECHO, 0u);
  ASSERT_EQ(original.c_lflag & NOFLSH, 0u);
  {
    auto session = prepared();
    ASSERT_NE(session, nullptr);
    session->prepare();  // once only
    EXPECT_EQ(lflag() & k_echo_flags, 0u);
    EXPECT_NE(lflag() & ICANON, 0u);
    EXPECT_NE(lflag() & NOFLSH, 0u);
    EXPECT_EQ(shown(), "\x1b[?25l\x1b[?7l");
    session->restore();
    EXPECT_EQ(lflag(), original.c_lflag);
    session->restore();
  }
  EXPECT_EQ(lflag(), original.c_lflag);
  // Restored once, though restore() ran twice and the destructor once more.
  EXPECT_EQ(shown(), k_restore);
}

// The start-up checks read the size before the run may touch the terminal; a run that is
// refused then leaves it exactly as it was.
TEST_F(Pty, OpeningOnlyLooksAtTheTerminal) {
  for (const unsigned short side : {100, 65535}) {
    SCOPED_TRACE(side);
    TearDown();
    open_pty(side, static_cast<unsigned short>(side == 100 ? 40 : side));
    {
      auto session = TerminalSession::open("xterm", name);
      ASSERT_NE(session, nullptr);
      EXPECT_EQ(session->width(), side);
      EXPECT_EQ(session->height(), side == 100 ? 40 : side);
      EXPECT_EQ(lflag(), original.c_lflag);
      session->restore();
    }
    EXPECT_EQ(lflag(), original.c_lflag);
    EXPECT_EQ(shown(), "");
  }
}

TEST_F(Pty, KeysTypedBeforeTheRunStayQueued) {
  ASSERT_EQ(::write(master, "ls\n", 3), 3);
  ASSERT_TRUE(slave_readable(2000));
  auto session = prepared();
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(slave_readable(0));
  session->discard_typeahead();
  EXPECT_FALSE(slave_readable(0));
}

TEST_F(Pty, SignalRestoreUsesTheRecord) {
  auto session = prepared(nullptr);  // no TERM: still a terminal
  ASSERT_NE(session, nullptr);
  shown();
  const TerminalRestore record = session->restore_record();
  errno = EDOM;
  restore_terminal_from_signal(record);
  EXPECT_EQ(errno, EDOM);
  EXPECT_EQ(lflag(), original.c_lflag);
  EXPECT_EQ(shown(), k_restore);
  restore_terminal_from_signal(TerminalRestore{});  // no terminal: nothing to do
}

TEST_F(Pty, SignalRestoreNeverWaitsForATerminalNobodyReads) {
  auto session = prepared();
  ASSERT_NE(session, nullptr);
  shown();
  // Fill the terminal's output through a descriptor of the test's own that does not wait.
  const int filler = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);

  // In a child, so that a restore that does wait fails the test instead of hanging it.
  const TerminalRestore record = session->restore_record();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    restore_terminal_from_signal(record);
    ::_exit(0);
  }
  int status = -1;
  bool ended = false;
  for (int waits = 0; waits < 1000 && !ended; ++waits) {
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) ::usleep(5000);
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  // Read the terminal empty, so that the session's own restore at the end has room.
  char drained[4096];
  for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 100) > 0;) {
    if (::read(master, drained, sizeof drained) <= 0) break;
  }
  ASSERT_TRUE(ended) << "the restore waited for the terminal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lflag(), original.c_lflag);
  // The descriptor is shared with the run, which writes to it waiting as before.
  EXPECT_EQ(::fcntl(session->descriptor(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(Pty, ShowCursorOnly) {
  auto session = prepared();
  ASSERT_NE(session, nullptr);
  shown();
  session->show_cursor();
  EXPECT_EQ(shown(), "\x1b[?25h");
  EXPECT_EQ(lflag() & k_echo_flags, 0u);
}

TEST_F(Pty, UnknownSizeIsEightyByTwentyFive) {
  open_pty(0, 0);
  auto session = TerminalSession::open("xterm", name);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->width(), 80);
  EXPECT_EQ(session->height(), 25);
}

TEST_F(Pty, NoSessionForDumbOrMissingTerminals) {
  EXPECT_EQ(TerminalSession::open("dumb", name), nullptr);
  EXPECT_EQ(lflag(), original.c_lflag);
  EXPECT_EQ(TerminalSession::open("xterm", "/nonexistent/tty"), nullptr);
  EXPECT_EQ(TerminalSession::open("xterm", "/dev/null"), nullptr);  // a device, not a terminal
}

// Rows are erased on the terminals that erase in the current colour, and painted on the others,
// on an unknown one and with no TERM. The table and the database agree on these.
TEST(BlankRows, FromTheTerminalsName) {
  const struct {
    const char* term;
    BlankRows want;
  } cases[] = {
      {"xterm", BlankRows::erased},
      {"xterm-256color", BlankRows::erased},
      {"linux", BlankRows::erased},
      {"rxvt", BlankRows::erased},
      {"rxvt-unicode-256color", BlankRows::erased},
      {"screen", BlankRows::painted},
      {"screen-256color", BlankRows::painted},
      {"tmux", BlankRows::painted},
      {"tmux-256color", BlankRows::painted},
      {"vt100", BlankRows::painted},
      {"dumb", BlankRows::painted},
      {"no-such-terminal", BlankRows::painted},
      {"", BlankRows::painted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(blank_rows_for(c.term), c.want);
    EXPECT_EQ(blank_rows_by_name(c.term), c.want);
  }
  EXPECT_EQ(blank_rows_for(nullptr), BlankRows::painted);
}

// A terminfo entry of the operator's own (TERMINFO names the folder) is what counts: one that
// takes the name of a terminal the table knows, and one the table has never heard of.
TEST(BlankRows, TheTerminfoDatabaseHasTheLastWord) {
  if (!reads_terminfo_database()) GTEST_SKIP() << "built without the terminfo library";
  std::string folder =
      (std::filesystem::temp_directory_path() / "ulpurge-terminfo-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string source = folder + "/entries.src";
  {
    std::ofstream out(source);
    out << "xterm-256color|an xterm that erases in the default colour,\n\tcols#80, lines#24,\n"
           "ulpurge-erasing|a terminal that erases in the current colour,\n\tbce, cols#80,\n";
  }
  const std::string tic = "tic -o '" + folder + "' '" + source + "' 2>/dev/null";
  if (std::system(tic.c_str()) != 0) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "tic could not compile the entries";
  }
  ASSERT_EQ(::setenv("TERMINFO", folder.c_str(), 1), 0);
  EXPECT_EQ(blank_rows_for("xterm-256color"), BlankRows::painted);
  EXPECT_EQ(blank_rows_for("ulpurge-erasing"), BlankRows::erased);
  ::unsetenv("TERMINFO");
  EXPECT_EQ(blank_rows_for("xterm-256color"), BlankRows::erased) << "the database read again";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ulpurge::platform
