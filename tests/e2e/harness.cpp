// End-to-end harness: the child under a pseudo-terminal, its stream drawn by libvterm.
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "launch_child.h"
#include "platform/unique_fd.h"
#include "support/folder_contents.h"
#include "support/pseudo_terminal.h"
#include "support/scratch_folder.h"
#include "support/wait_for_bytes.h"

namespace ulpurge::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::UniqueFd;
using test_support::read_file;

[[noreturn]] void fail_system(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The temporary tree of one run: `board` is the program's working folder, the captured streams
// live beside it so that they never show up among the board's files.
class Scratch {
 public:
  Scratch() { fs::create_directory(board()); }
  fs::path board() const { return root_.path() / "board"; }
  fs::path stdout_path() const { return root_.path() / "stdout"; }
  fs::path stderr_path() const { return root_.path() / "stderr"; }

 private:
  test_support::ScratchFolder root_{"ulpurge-e2e"};
};

// Fires once, `after_ms` after the stream first contains its text.
class Pending {
 public:
  explicit Pending(const Trigger& trigger) : trigger_(trigger) {}
  bool due(const std::string& stream, Clock::time_point now) {
    if (fired_) return false;
    if (!armed_at_ && seen(stream)) armed_at_ = now;
    if (armed_at_ && now - *armed_at_ >= std::chrono::milliseconds(trigger_.after_ms)) {
      fired_ = true;
      return true;
    }
    return false;
  }

 private:
  bool seen(const std::string& stream) const {
    if (trigger_.after_output.empty()) return true;
    int found = 0;
    for (std::size_t at = stream.find(trigger_.after_output); at != std::string::npos;
         at = stream.find(trigger_.after_output, at + trigger_.after_output.size())) {
      if (++found >= trigger_.times) return true;
    }
    return false;
  }

  Trigger trigger_;
  std::optional<Clock::time_point> armed_at_;
  bool fired_ = false;
};

// Whether the process is stopped, from its state in /proc.
bool is_stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() &&
         line[end_of_name + 2] == 'T';
}

}  // namespace

std::optional<std::string> Result::file(const std::string& name) const {
  const auto it = folder.find(name);
  if (it == folder.end()) return std::nullopt;
  return it->second.bytes;
}

Result run_program(const Launch& launch) {
  Scratch scratch;
  make_folder(scratch.board(), launch.folder);
  if (launch.prepare) launch.prepare(scratch.board());

  std::string program_path = launch.program;
  if (launch.as_user) {
    // Another user may not reach the build tree (a checkout in root's home, say): it runs a
    // copy of the program put beside the board.
    const std::filesystem::path copy = scratch.board().parent_path() / "ulpurge";
    std::error_code error;
    std::filesystem::copy_file(program_path, copy,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (!error) std::filesystem::permissions(copy, std::filesystem::perms(0755), error);
    if (error) ADD_FAILURE() << "cannot copy the program beside the board: " << error.message();
    program_path = copy.string();
  }
  std::vector<std::string> arguments{program_path};
  arguments.insert(arguments.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv = pointers(arguments);
  std::vector<std::string> environment = make_environment(launch);
  std::vector<char*> envp = pointers(environment);
  const std::string board = scratch.board().string();
  const std::string stdout_path = scratch.stdout_path().string();
  const std::string stderr_path = scratch.stderr_path().string();

  // The parent keeps the slave open so that the terminal's modes can still be read once the
  // child is gone; the end of the run is therefore its exit, not the master's EIO.
  test_support::PseudoTerminal pty(static_cast<unsigned short>(launch.cols),
                                   static_cast<unsigned short>(launch.rows));
  const int master = pty.master();
  const int slave = pty.slave();
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  TerminalScreen terminal(launch.rows > 0 ? std::min(launch.rows, k_largest_drawn) : 25,
                          launch.cols > 0 ? std::min(launch.cols, k_largest_drawn) : 80, master);
  // Another writer on the terminal fills its buffer, so that the program's next write waits.
  // The terminal moves what it holds on to its reader's side in its own time, which makes
  // room again: the buffer is full once no room has come for a while.
  const auto fill_terminal = [master] {
    UniqueFd filler(::open(::ptsname(master), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (filler.get() < 0) fail_system("open the terminal to fill it");
    const std::string block(4096, ' ');
    for (pollfd room{filler.get(), POLLOUT, 0};; room.revents = 0) {
      while (::write(filler.get(), block.data(), block.size()) > 0) {
      }
      if (::poll(&room, 1, 200) <= 0) break;
    }
  };
  if (launch.held_up_from_the_start) fill_terminal();

  Result result;
  const Clock::time_point start = Clock::now();
  int job_ends[2] = {-1, -1};
  int control_ends[2] = {-1, -1};
  const bool as_job = launch.stop || launch.background || !launch.shell_steps.empty();
  if (as_job && ::pipe2(job_ends, O_CLOEXEC) != 0) fail_system("pipe2");
  if (as_job && ::pipe2(control_ends, O_CLOEXEC) != 0) fail_system("pipe2");
  UniqueFd job_read(job_ends[0]);
  UniqueFd control(control_ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) fail_system("fork");
  if (pid == 0) {
    exec_child(master, slave, job_ends[1], control_ends[0], launch, board.c_str(),
               stdout_path.c_str(), stderr_path.c_str(), argv.data(), envp.data());
  }
  // Signals go to the program itself, which under a shell is the shell's job.
  pid_t program = pid;
  if (as_job) {
    ::close(job_ends[1]);
    ::close(control_ends[0]);
    pid_t job = -1;
    if (::read(job_read.get(), &job, sizeof job) == sizeof job) program = job;
  }

  std::optional<Pending> signal;
  if (launch.signal) signal.emplace(launch.signal->when);
  std::optional<Pending> typing;
  if (launch.typing) typing.emplace(launch.typing->when);
  std::optional<Pending> stop_reading;
  if (launch.stop_reading) stop_reading.emplace(*launch.stop_reading);
  bool reading = !launch.held_up_from_the_start;
  std::optional<Clock::time_point> read_again_at;
  std::optional<Pending> stop;
  if (launch.stop) stop.emplace(launch.stop->when);
  std::size_t next_step = 0;
  std::optional<Pending> step;
  if (!launch.shell_steps.empty()) step.emplace(launch.shell_steps.front().when);
  std::optional<Pending> action;
  if (launch.action) action.emplace(launch.action->when);

  // Everything the child writes goes into the result and onto the screen as it arrives; each
  // time the reader looks up, what has fallen due is done, and the read ends with the child.
  const auto take = [&](std::string_view bytes) {
    result.terminal_bytes.append(bytes);
    terminal.feed(bytes.data(), bytes.size());
  };

  // Reads and draws until `done` holds; false when the deadline came first.
  const auto read_until = [&](const std::function<bool()>& done) {
    return test_support::read_until(master, take, done, Clock::now() + test_support::k_patience) ==
           test_support::ReadEnd::done;
  };

  // The stop key, the shell's own output while the program is stopped, and fg.
  const auto stop_and_continue = [&] {
    const size_t stopped_from = result.terminal_bytes.size();
    ::kill(program, SIGTSTP);
    const bool stopped = read_until([&] { return is_stopped(program); }) && read_until([&] {
                           return result.terminal_bytes.find(launch.stop->shows_when_stopped,
                                                             stopped_from) != std::string::npos;
                         });
    bool shown = false;
    if (stopped) {
      result.screen_when_stopped = terminal.screen();
      const std::string& shell = launch.stop->shell_output;
      if (::write(slave, shell.data(), shell.size()) != static_cast<ssize_t>(shell.size())) {
        fail_system("write the shell's output");
      }
      // What comes through: the terminal turns each line feed into CR LF on the way.
      struct termios modes {};
      ::tcgetattr(slave, &modes);
      size_t arriving = shell.size();
      if ((modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR)) {
        arriving += static_cast<size_t>(std::count(shell.begin(), shell.end(), '\n'));
      }
      // Only the shell writes now; its bytes are not the program's.
      const size_t shell_from = result.terminal_bytes.size();
      shown = read_until([&] { return result.terminal_bytes.size() - shell_from >= arriving; });
      result.terminal_bytes.resize(shell_from);
      result.screen_with_shell_output = terminal.screen();
    }
    ::kill(program, SIGCONT);
    // The shell reads the terminal again, as it does for its foreground job.
    reading = true;
    return stopped && shown;
  };

  // A command to the stand-in shell, and its answer once done; false when none came in time.
  const auto tell_shell = [&](char command) {
    if (::write(control.get(), &command, 1) != 1) return false;
    pollfd answer{job_read.get(), POLLIN, 0};
    char done = 0;
    return ::poll(&answer, 1,
                  static_cast<int>(std::chrono::milliseconds(test_support::k_patience).count())) ==
               1 &&
           ::read(job_read.get(), &done, 1) == 1 && done == command;
  };
  const auto make_step = [&](const ShellStep& made) {
    StepSeen seen;
    seen.stopped = is_stopped(program);
    seen.terminal_bytes = result.terminal_bytes.size();
    ::tcgetattr(slave, &seen.modes);
    result.steps_seen.push_back(seen);
    if (made.first) made.first(slave);
    bool done = true;
    switch (made.what) {
      case JobControl::stop_key:
        ::kill(program, SIGTSTP);
        done = read_until([&] { return is_stopped(program); }) && tell_shell('t');
        break;
      case JobControl::fg:
        done = tell_shell('f');
        reading = true;
        break;
      case JobControl::bg:
        done = tell_shell('b');
        break;
      case JobControl::kill:
        ::kill(program, SIGTERM);
        ::kill(program, SIGCONT);
        break;
      case JobControl::take_terminal:
        done = tell_shell('t');
        break;
    }
    if (!done) ADD_FAILURE() << "the shell's step " << result.steps_seen.size() << " was not made";
  };

  // Watches the child between reads: its end, the time limit, and whatever has fallen due.
  int status = 0;
  bool ended = false;
  const auto look_up = [&] {
    const Clock::time_point now = Clock::now();
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
      ended = true;
      return;
    }
    if (!result.timed_out && now - start > launch.timeout) {
      result.timed_out = true;
      ::kill(program, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    if (stop_reading && stop_reading->due(result.terminal_bytes, now)) {
      reading = false;
      if (launch.fill_when_reading_stops) fill_terminal();
      if (launch.read_again_after_ms) {
        read_again_at = now + std::chrono::milliseconds(*launch.read_again_after_ms);
      }
    }
    if (read_again_at && now >= *read_again_at) {
      reading = true;
      read_again_at.reset();
    }
    if (stop && stop->due(result.terminal_bytes, now)) result.stopped = stop_and_continue();
    if (step) {
      const ShellStep& due = launch.shell_steps[next_step];
      if ((!due.once_stopped || is_stopped(program)) && step->due(result.terminal_bytes, now)) {
        make_step(due);
        step.reset();
        if (++next_step < launch.shell_steps.size())
          step.emplace(launch.shell_steps[next_step].when);
      }
    }
    if (action && action->due(result.terminal_bytes, now)) launch.action->act();
    if (signal && signal->due(result.terminal_bytes, now)) {
      ::kill(program, launch.signal->signo);
      if (launch.signal->then_continue) ::kill(program, SIGCONT);
    }
    if (typing && typing->due(result.terminal_bytes, now)) {
      const std::string& bytes = launch.typing->bytes;
      if (::write(master, bytes.data(), bytes.size()) < 0) fail_system("type");
    }
  };
  // Even a killed child has long gone by then; past it the harness itself is stuck.
  const Clock::time_point give_up = start + launch.timeout + test_support::k_patience;
  while (!ended && Clock::now() < give_up) {
    if (reading) {
      // The terminal is read as it fills, so a signal or typing due at some output goes out as
      // soon as that output has been seen.
      test_support::read_until(
          master, take,
          [&] {
            look_up();
            return ended || !reading;
          },
          give_up);
    } else {
      // A terminal nobody reads: the program's output stays in the kernel.
      ::usleep(5000);
      look_up();
    }
  }
  if (!ended) {
    result.timed_out = true;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  if (result.timed_out) {
    ADD_FAILURE() << launch.program << " did not end within " << launch.timeout.count()
                  << " ms and was killed";
  }
  ::tcgetattr(slave, &result.final_termios);
  ::ioctl(slave, FIONREAD, &result.typeahead_left);
  // The child is gone, so nothing else reads the queue; the lines in it are there already.
  ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
  for (char line[4096];;) {
    const ssize_t got = ::read(slave, line, sizeof line);
    if (got <= 0) break;
    result.typeahead.append(line, static_cast<size_t>(got));
  }
  // What the child wrote last may still be crossing the terminal. With the slave side closed
  // the master reads the rest and then reports the end, so nothing is missed and nothing is
  // guessed.
  pty.close_slave();
  test_support::read_until(
      master, take, [] { return false; }, Clock::now() + test_support::k_patience);

  result.screen = terminal.screen();
  if (!launch.printed_after.empty()) {
    // The shell's side of the terminal, opened again: what is printed there now comes after
    // everything the program wrote.
    const char* slave_name = ::ptsname(master);
    UniqueFd shell(slave_name ? ::open(slave_name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1);
    if (shell.get() < 0) fail_system("open the terminal again");
    const std::string& text = launch.printed_after;
    if (::write(shell.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      fail_system("print after the run");
    }
    std::string echoed;
    const bool through = test_support::wait_for_bytes(master, echoed, text);
    terminal.feed(echoed.data(), echoed.size());
    if (!through) ADD_FAILURE() << "the text printed after the run did not come through";
    const Screen after = terminal.screen();
    size_t at = static_cast<size_t>((result.screen.cursor_row - 1) * after.cols +
                                    (result.screen.cursor_col - 1));
    for (size_t i = 0; i < text.size() && at < after.cells.size(); ++i) {
      result.printed_after.push_back(after.cells[at++]);
    }
  }
  if (launch.stdout_to == Stream::captured) result.stdout_bytes = read_file(scratch.stdout_path());
  if (launch.stderr_to == Stream::captured) result.stderr_bytes = read_file(scratch.stderr_path());
  result.folder = snapshot(scratch.board());
  return result;
}

}  // namespace ulpurge::e2e
