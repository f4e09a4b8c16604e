// The run as a job of an interactive shell: started in the background, stopped with Ctrl+Z,
// continued with bg or fg, killed while stopped; a run that waits for another's lock; and the
// signals that end a run, each handing the terminal back first.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "board.h"
#include "platform/unique_fd.h"

namespace ulpurge::e2e {
namespace {

const std::string k_def(k_upload_log);
const std::string k_bak(k_backup_log);

// The modes a shell might leave on the terminal when it hands it to a job: not the terminal's
// first ones, so that a run that saved the wrong ones shows it.
void shell_modes(int slave) {
  termios modes{};
  ASSERT_EQ(::tcgetattr(slave, &modes), 0);
  modes.c_lflag &= ~ECHOCTL;
  modes.c_cc[VERASE] = 0x08;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &modes), 0);
}

bool shell_modes_in_force(const termios& modes) {
  return (modes.c_lflag & ECHOCTL) == 0 && modes.c_cc[VERASE] == 0x08;
}

// As the program found the terminal: nothing of the run's own modes on it.
bool untouched_by_the_run(const termios& modes) {
  return (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & NOFLSH) == 0;
}

Folder board_with_two_uploads() {
  return {{k_def, Entry::file(crlf_lines({log_line("JOHN"), log_line("MARY")}))}};
}

// `ulpurge john &`, then `fg`: stopped before it sends a byte or changes a mode, the run draws,
// purges and rotates once in the foreground, and hands back the modes the terminal had at fg.
TEST(JobControl, ABackgroundRunStopsUntilFgAndKeepsTheModesOfFg) {
  Launch launch = in_board({"JOHN"}, board_with_two_uploads());
  launch.background = true;
  launch.shell_steps = {{JobControl::fg, {200, ""}, true, shell_modes}};
  const Result result = run_program(launch);
  ASSERT_EQ(result.steps_seen.size(), 1u);
  EXPECT_TRUE(result.steps_seen[0].stopped) << "the background run did not stop";
  EXPECT_EQ(result.steps_seen[0].terminal_bytes, 0u) << "the background run wrote to the terminal";
  EXPECT_TRUE(untouched_by_the_run(result.steps_seen[0].modes));
  EXPECT_TRUE(screen_shows(result.screen, {Row{shown_banner()}, Row{""}, Row{"WORKING"},
                                           Row{std::string(k_found) + "JOHN"}, grey_empty_row()}));
  EXPECT_EQ(result.file(k_def), crlf_lines({log_line("MARY")}));
  EXPECT_EQ(result.file(k_bak), crlf_lines({log_line("JOHN"), log_line("MARY")}));
  EXPECT_TRUE(shell_modes_in_force(result.final_termios))
      << "the modes put back are not the ones the terminal had at fg";
  EXPECT_TRUE(ended_cleanly(result));
}

// `ulpurge john &`, then `kill %1` (SIGTERM, then SIGCONT) while it is stopped: it ends by the
// signal at once, nothing sent to the terminal, the modes as the shell left them, the folder
// as it was.
TEST(JobControl, KillingAStoppedBackgroundRunLeavesTheTerminalAlone) {
  const Folder board = board_with_two_uploads();
  Launch launch = in_board({"JOHN"}, board);
  launch.background = true;
  launch.shell_steps = {{JobControl::kill, {200, ""}, true, shell_modes}};
  const Result result = run_program(launch);
  ASSERT_EQ(result.steps_seen.size(), 1u);
  EXPECT_TRUE(result.steps_seen[0].stopped) << "the background run did not stop";
  EXPECT_EQ(result.term_signal, SIGTERM);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.terminal_bytes, "") << "the run wrote to the terminal";
  EXPECT_TRUE(shell_modes_in_force(result.final_termios));
  EXPECT_TRUE(untouched_by_the_run(result.final_termios));
  EXPECT_EQ(result.folder, board);
}

// Ctrl+Z in the missing-log pause, then `bg`: the run goes on, and stops again at its next
// terminal call (its end) with nothing written; `fg` then ends it with the modes of fg.
TEST(JobControl, CtrlZThenBgStopsAgainAtTheNextTerminalCall) {
  Launch launch = in_board({"JOHN"}, {});
  launch.shell_steps = {
      {JobControl::stop_key, {100, std::string(k_missing_log)}, false, nullptr},
      {JobControl::bg, {100, ""}, true, nullptr},
      // Stopped again, once the rest of the pause has passed in the background.
      {JobControl::fg, {1500, ""}, true, shell_modes},
  };
  const Result result = run_program(launch);
  ASSERT_EQ(result.steps_seen.size(), 3u);
  EXPECT_TRUE(result.steps_seen[1].stopped);
  EXPECT_TRUE(untouched_by_the_run(result.steps_seen[1].modes)) << "not handed back when stopped";
  EXPECT_TRUE(result.steps_seen[2].stopped) << "the run in the background did not stop again";
  EXPECT_EQ(result.steps_seen[2].terminal_bytes, result.steps_seen[1].terminal_bytes)
      << "the run wrote to the terminal from the background";
  EXPECT_TRUE(untouched_by_the_run(result.steps_seen[2].modes));
  EXPECT_TRUE(screen_shows(result.screen, {Row{std::string(k_missing_log)}}));
  EXPECT_TRUE(shell_modes_in_force(result.final_termios));
  EXPECT_TRUE(ended_cleanly(result));
}

// A run whose terminal is taken from it while it runs (it is then in the background) and that
// is killed: its handler neither writes to the terminal nor changes its modes, which are the
// shell's business now.
TEST(JobControl, AHandlerInTheBackgroundLeavesTheTerminalAlone) {
  Launch launch = in_board({"JOHN"}, {});
  launch.shell_steps = {
      {JobControl::take_terminal, {100, std::string(k_missing_log)}, false, nullptr},
      {JobControl::kill, {100, ""}, false, nullptr},
  };
  const Result result = run_program(launch);
  ASSERT_EQ(result.steps_seen.size(), 2u);
  EXPECT_EQ(result.term_signal, SIGTERM);
  EXPECT_EQ(result.terminal_bytes.size(), result.steps_seen[0].terminal_bytes)
      << "the handler wrote to a terminal it did not have";
  EXPECT_EQ(result.final_termios.c_lflag, result.steps_seen[0].modes.c_lflag)
      << "the handler changed the modes of a terminal it did not have";
  EXPECT_FALSE(untouched_by_the_run(result.steps_seen[0].modes)) << "the run's modes were not on";
}

// The folder's lock held by this test: the run says, once it has waited about a second, that
// another program holds the folder, naming this one by its command name and its process, and
// that Ctrl+C gives up; once the lock is let go it runs as usual. On the terminal before the
// screen is drawn, or on standard error without a terminal.
TEST(JobControl, AWaitingRunNamesTheHolderOfTheLock) {
  // The system's name for this program: at most 15 bytes of its file's name.
  const std::string command = std::string(program_invocation_short_name).substr(0, 15);
  const std::string line = "ulpurge: another program, " + command + " (process " +
                           std::to_string(::getpid()) +
                           "), holds this folder; waiting for it (Ctrl+C gives up)";
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "without a terminal");
    auto holder = std::make_shared<platform::UniqueFd>(-1);
    Launch launch = in_board({"JOHN"}, board_with_two_uploads());
    launch.controlling_terminal = terminal;
    launch.stderr_to = Stream::captured;
    launch.prepare = [holder](const std::filesystem::path& folder) {
      holder->reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_GE(holder->get(), 0);
      ASSERT_EQ(::flock(holder->get(), LOCK_EX | LOCK_NB), 0);
    };
    TimedAction& let_go = launch.action.emplace();
    let_go.act = [holder] { holder->reset(); };
    if (terminal) {
      let_go.when = Trigger{100, "gives up)"};
    } else {
      let_go.when = Trigger{2500, ""};
    }
    const Result result = run_program(launch);
    EXPECT_EQ(result.file(k_def), crlf_lines({log_line("MARY")}));
    if (terminal) {
      // A line of its own, whatever the terminal's output modes make of its line end.
      const auto said = result.terminal_bytes.find(line + "\r");
      ASSERT_NE(said, std::string::npos) << result.terminal_bytes;
      EXPECT_EQ(said, 0u) << "the line came after something else";
      EXPECT_EQ(result.terminal_bytes.find(line, said + 1), std::string::npos) << "said twice";
      EXPECT_TRUE(
          screen_shows(result.screen, {Row{shown_banner()}, Row{""}, Row{"WORKING"},
                                       Row{std::string(k_found) + "JOHN"}, grey_empty_row()}));
      EXPECT_EQ(result.stderr_bytes, "");
      EXPECT_TRUE(ended_cleanly(result));
    } else {
      EXPECT_EQ(result.stderr_bytes.substr(0, line.size() + 1), line + "\n");
      EXPECT_TRUE(result.exited_with(0));
    }
  }
}

// Every signal that ends a program, sent during a pause, hands the terminal back (echo on, the
// cursor shown, the terminal's own colours) and the process dies of it: a request to end or a
// hang-up, the ones that had no handler once, the fault signals and a real-time one sent by
// kill.
TEST(JobControl, EveryTerminatingSignalHandsTheTerminalBack) {
  for (const int signo : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGUSR2, SIGVTALRM, SIGSEGV,
                          SIGABRT, SIGRTMIN}) {
    SCOPED_TRACE(::strsignal(signo));
    Launch launch = in_board({"JOHN"}, {});
    launch.signal = TimedSignal{signo, {200, std::string(k_missing_log)}};
    launch.printed_after = k_prompt;
    const Result result = run_program(launch);
    EXPECT_TRUE(screen_shows(result.screen, {Row{std::string(k_missing_log)}}));
    EXPECT_TRUE(result.screen.cursor_visible);
    EXPECT_TRUE(result.echo_on());
    EXPECT_TRUE(printed_in_default_colours(result));
    EXPECT_EQ(result.term_signal, signo) << "the signal did not end the run";
  }
}

}  // namespace
}  // namespace ulpurge::e2e
