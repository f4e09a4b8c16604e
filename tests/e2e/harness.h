// End-to-end harness: runs the built program in a fresh scratch folder under a pseudo-terminal
// and hands back what an operator would see (the screen as libvterm draws it) and what is left.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board_folder.h"
#include "terminal_screen.h"

namespace ulpurge::e2e {

// The largest side of the screen the harness draws; a terminal that reports more is drawn in
// its top left corner of that size.
inline constexpr int k_largest_drawn = 1000;

// Something the harness does to the child once the terminal stream contains `after_output`
// (from the start when empty), `times` times over, and a further `after_ms` have passed.
struct Trigger {
  int after_ms = 0;
  std::string after_output;
  int times = 1;
};

struct TimedSignal {
  int signo = 0;
  Trigger when;
  // Followed by SIGCONT, as a shell's kill does for a job, which may be stopped.
  bool then_continue = false;
};

struct TimedTyping {
  std::string bytes;
  Trigger when;
};

// The stop key and `fg` as a shell does them: the program is stopped (SIGTSTP); once it has
// stopped and the terminal stream shows `shows_when_stopped`, the shell writes `shell_output`
// onto the terminal; then the program is continued (SIGCONT).
struct StopAndContinue {
  Trigger when;
  std::string shows_when_stopped;
  std::string shell_output;
};

// What the stand-in shell does to its job, as a user's keys and commands would:
// - stop_key: Ctrl+Z: the job is sent SIGTSTP, and once it has stopped the shell takes the
//   terminal's foreground back, as a shell does for a stopped job;
// - fg: the shell hands the terminal's foreground to the job and continues it (SIGCONT);
// - bg: the job is continued (SIGCONT) and the shell keeps the terminal;
// - kill: `kill %1`: SIGTERM, then SIGCONT, since the job may be stopped;
// - take_terminal: the shell takes the terminal's foreground from a job that goes on running.
enum class JobControl { stop_key, fg, bg, kill, take_terminal };

struct ShellStep {
  JobControl what = JobControl::fg;
  Trigger when;
  // And only once the job is stopped (a stop of its own, or the stop key's).
  bool once_stopped = false;
  // Run first, with the terminal's slave side, as the shell's own work on the terminal would
  // be (its modes changed, its prompt written).
  std::function<void(int slave)> first;
};

// What the harness saw when a shell step fell due, before the step was made.
struct StepSeen {
  bool stopped = false;
  std::size_t terminal_bytes = 0;  // what the program had written to the terminal by then
  struct termios modes {};
};

// Something the test itself does once its trigger falls due (a lock let go, a file changed).
struct TimedAction {
  Trigger when;
  std::function<void()> act;
};

// Where a standard stream of the child goes: onto the terminal, or into a file that the result
// hands back.
enum class Stream { terminal, captured };

struct Launch {
  std::string program = ULPURGE_BINARY;
  // Passed to the program untouched, after argv[0].
  std::vector<std::string> args;
  Folder folder;
  // Runs after `folder` has been made, with the scratch folder's path, for anything else.
  std::function<void(const std::filesystem::path&)> prepare;
  // The size the terminal reports; 0 by 0 is a terminal that reports none (the screen read
  // back is then 80 by 25). The screen read back is at most k_largest_drawn on each side.
  int cols = 80;
  int rows = 25;
  // Without one the child runs in a session of its own with no terminal at all, as under cron;
  // standard streams left on the terminal then go to /dev/null.
  bool controlling_terminal = true;
  // Set (a value) or removed (nullopt) on top of the test's own environment. TERM is
  // xterm-256color and COLORTERM is removed unless given here.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<TimedSignal> signal;
  std::optional<TimedTyping> typing;
  // With a stop, the program runs as the foreground job of a minimal shell, in a process group
  // of its own, so that the stop is not discarded as it is for a group that no shell watches.
  std::optional<StopAndContinue> stop;
  // The program runs as a background job of a minimal shell, as after `&`: in a process group
  // of its own that the terminal does not have.
  bool background = false;
  // With steps, the program runs as a job of the minimal shell (in the background when
  // `background`), which does each step in turn, once the one before it has been done.
  std::vector<ShellStep> shell_steps;
  std::optional<TimedAction> action;
  // From then on nobody reads the terminal, as when its window hangs: once the terminal's
  // buffer is full the program's output is held up. Read again after a stop, when the shell
  // reads it, or once the program has ended.
  std::optional<Trigger> stop_reading;
  // When reading stops, the terminal's buffer is filled at once, as by another writer on the
  // terminal, so that the program's very next write is held up however little it writes.
  bool fill_when_reading_stops = false;
  // Reading starts again this long after it stopped, as when the window is looked at again.
  std::optional<int> read_again_after_ms;
  // The terminal's buffer is full before the program starts, and nobody reads it: the
  // program's first write is held up. Read again after a stop, or once the program has ended.
  bool held_up_from_the_start = false;
  // RLIMIT_FSIZE for the child, in bytes.
  std::optional<rlim_t> file_size_limit;
  // RLIMIT_DATA for the child, in bytes: how much memory it may take.
  std::optional<rlim_t> data_limit;
  // RLIMIT_AS for the child, in bytes: how much address space it may take (ulimit -v).
  std::optional<rlim_t> address_space_limit;
  // The child's umask.
  mode_t umask = 022;
  // The program runs as this user and group, with no other group, for a failure that root
  // would not meet (root may write any folder). The test makes the board reachable for it
  // (prepare). Needs root.
  struct User {
    uid_t user = 0;
    gid_t group = 0;
  };
  std::optional<User> as_user;
  // Written onto the terminal once the program has ended, as a shell's prompt would be; the
  // result hands back the cells it took (see Result::printed_after).
  std::string printed_after;
  Stream stdout_to = Stream::captured;
  // Captured, so that the line a failure leaves there once the terminal is back stays off the
  // screen a test reads; on the terminal for the plain display (TERM=dumb).
  Stream stderr_to = Stream::captured;
  std::chrono::milliseconds timeout{15000};
};

struct Result {
  Screen screen;
  std::string terminal_bytes;  // everything the child wrote to the terminal
  std::string stdout_bytes;    // when captured
  std::string stderr_bytes;    // when captured
  Folder folder;               // the scratch folder after the run
  std::optional<int> exit_code;
  std::optional<int> term_signal;
  bool timed_out = false;
  std::chrono::milliseconds elapsed{0};
  struct termios final_termios {};
  // Bytes typed into the terminal that nobody read: what the shell gets after the run, and
  // the whole lines among them as the shell would read them.
  int typeahead_left = 0;
  std::string typeahead;
  // The cells that Launch::printed_after took, one per character, from where the program left
  // the cursor; `screen` is the screen before it was written.
  std::vector<Cell> printed_after;

  // With Launch::stop: whether the program stopped and went on, the screen once it had
  // stopped, and the screen with the shell's output over it.
  bool stopped = false;
  // With Launch::shell_steps: what each step that was made found, in order.
  std::vector<StepSeen> steps_seen;
  Screen screen_when_stopped;
  Screen screen_with_shell_output;

  bool exited_with(int code) const { return exit_code && *exit_code == code; }
  bool echo_on() const { return (final_termios.c_lflag & ECHO) != 0; }
  // The entry's content, or nullopt when the folder has no such entry.
  std::optional<std::string> file(const std::string& name) const;
};

// Runs the program as `launch` describes and removes the scratch folder afterwards (unless the
// environment variable ULPURGE_KEEP_SCRATCH is set, in which case its path goes to stderr). A
// child that outlives `timeout` is killed and the current test fails.
Result run_program(const Launch& launch);

}  // namespace ulpurge::e2e
