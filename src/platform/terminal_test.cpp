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
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/signal_block.h"
#include "support/pseudo_terminal.h"
#include "support/wait_for_bytes.h"

namespace ulpurge::platform {
namespace {

TEST(ColourMode, FromTheEnvironment) {
  EXPECT_EQ(colour_mode_for(nullptr), ColourMode::indexed);
  EXPECT_EQ(colour_mode_for(""), ColourMode::indexed);
  EXPECT_EQ(colour_mode_for("yes"), ColourMode::indexed);
  EXPECT_EQ(colour_mode_for("truecolor"), ColourMode::truecolor);
  EXPECT_EQ(colour_mode_for("24bit"), ColourMode::truecolor);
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

TEST_F(Pty, SignalRestoreDiscardsWhatIsHeldUpAndNeverWaits) {
  auto session = prepared();
  ASSERT_NE(session, nullptr);
  shown();
  // Fill the terminal's output through a descriptor of the test's own that does not wait.
  const int filler = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  std::size_t held_up = 0;
  for (ssize_t n; (n = ::write(filler, block.data(), block.size())) > 0;) {
    held_up += static_cast<std::size_t>(n);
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
  // What was held up is discarded, but for what the terminal's reader has taken in already, so
  // the restore had room and comes last.
  std::string received;
  const bool restored = test_support::wait_for_bytes(master, received, k_restore);
  // Read the terminal empty, so that the session's own restore at the end has room.
  char drained[4096];
  for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 100) > 0;) {
    const ssize_t got = ::read(master, drained, sizeof drained);
    if (got <= 0) break;
    received.append(drained, static_cast<std::size_t>(got));
  }
  ASSERT_TRUE(ended) << "the restore waited for the terminal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(restored) << received.size() << " bytes, not the restore";
  EXPECT_TRUE(received.ends_with(k_restore));
  EXPECT_LT(received.size(), held_up / 2);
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

// Runs `in_session` in a new session whose controlling terminal is the pseudo-terminal `tty`
// (the child is its leader and must end with _exit), and gives the one byte that the session
// writes to the descriptor it is handed, or nothing when none comes within the deadline.
std::optional<char> byte_from_session(const char* tty,
                                      const std::function<void(int report)>& in_session) {
  int report[2];
  if (::pipe(report) != 0) return std::nullopt;
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::close(report[0]);
    if (::setsid() < 0) ::_exit(2);
    const int terminal = ::open(tty, O_RDWR);
    if (terminal < 0 || ::tcgetpgrp(terminal) != ::getpgrp()) ::_exit(3);
    in_session(report[1]);
    ::_exit(0);
  }
  ::close(report[1]);
  pollfd answer{report[0], POLLIN, 0};
  char byte = 0;
  const bool answered =
      leader > 0 && ::poll(&answer, 1, 10'000) == 1 && ::read(report[0], &byte, 1) == 1;
  ::close(report[0]);
  if (leader > 0) {
    if (!answered) ::kill(leader, SIGKILL);
    ::waitpid(leader, nullptr, 0);
  }
  if (!answered) return std::nullopt;
  return byte;
}

// A process in the background of its controlling terminal: its first terminal call stops it
// before anything reaches the terminal, unless signals are held (the stretch in which the log
// changes hands), where nothing may stop and the call goes through.
TEST_F(Pty, ABackgroundProcessStopsAtItsFirstTerminalCallUnlessSignalsAreHeld) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "signals held" : "signals let in");
    const std::optional<char> seen = byte_from_session(name, [&](int report) {
      // A job in the background of the session.
      const pid_t job = ::fork();
      if (job == 0) {
        ::setpgid(0, 0);
        std::optional<SignalBlock> block;
        if (held) block.emplace();
        auto session = TerminalSession::open("xterm", name);
        if (!session) ::_exit(4);
        session->show_cursor();
        ::_exit(0);
      }
      ::setpgid(job, job);
      int status = 0;
      ::waitpid(job, &status, WUNTRACED);
      const char how = WIFSTOPPED(status) ? 's' : WIFEXITED(status) ? 'e' : '?';
      if (WIFSTOPPED(status)) ::kill(job, SIGKILL);
      [[maybe_unused]] const ssize_t n = ::write(report, &how, 1);
    });
    ASSERT_TRUE(seen) << "the session did not answer";
    EXPECT_EQ(*seen, held ? 'e' : 's');
    EXPECT_EQ(shown(), held ? "\x1b[?25h" : "") << "what reached the terminal";
  }
}

// A background job whose shell has gone (an orphaned group): nothing can bring it to the
// foreground and the system drops its stops, so its terminal calls neither stop nor wait; they
// leave the terminal alone.
TEST_F(Pty, AnOrphanedBackgroundProcessLeavesTheTerminalAlone) {
  const std::optional<char> done = byte_from_session(name, [&](int report) {
    int alive[2];
    if (::pipe(alive) != 0) ::_exit(4);
    const pid_t middle = ::fork();
    if (middle == 0) {
      // The job's group, left with no parent in the session once this process is gone.
      ::setpgid(0, 0);
      const pid_t parent = ::getpid();
      if (::fork() == 0) {
        ::close(alive[0]);
        for (int i = 0; i < 1000 && ::getppid() == parent; ++i) ::usleep(5000);
        auto session = TerminalSession::open("xterm", name);
        if (session) {
          session->prepare();
          session->show_cursor();
          session->discard_typeahead();
          session->restore();
        }
        const char how = session ? 'e' : '?';
        [[maybe_unused]] const ssize_t n = ::write(report, &how, 1);
        ::_exit(0);
      }
      ::_exit(0);
    }
    ::close(alive[1]);
    ::waitpid(middle, nullptr, 0);
    // Held until the job has ended, so that the session and its terminal stay.
    pollfd gone{alive[0], POLLIN, 0};
    ::poll(&gone, 1, 10'000);
  });
  ASSERT_TRUE(done) << "the orphaned job stopped or waited";
  EXPECT_EQ(*done, 'e');
  EXPECT_EQ(shown(), "") << "the orphaned job wrote to the terminal";
  EXPECT_EQ(lflag(), original.c_lflag);
}

}  // namespace
}  // namespace ulpurge::platform
