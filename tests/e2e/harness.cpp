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

// One run of the program under its own pseudo-terminal, from the board it starts in to the
// result it leaves: each step of run_program is one member.
class ChildRun {
 public:
  explicit ChildRun(const Launch& launch);
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // Starts the program (under the stand-in shell when it runs as a job).
  void start();
  // Reads and draws its output, and makes what falls due (signals, typing, the stop key, the
  // shell's steps, a stalled reader), until it has ended or the time is up.
  void watch_until_ended();
  // How it ended, the terminal's modes and type-ahead it left, and its last bytes.
  void collect_its_end();
  // What the shell prints after the run, read back from the screen.
  void print_after_the_run();
  // The captured streams and the board's folder as the run left them.
  Result result();

 private:
  std::string program_to_run();
  void take(std::string_view bytes);
  bool read_until(const std::function<bool()>& done);
  void fill_terminal();
  bool stop_and_continue();
  bool tell_shell(char command);
  void make_step(const ShellStep& made);
  void look_up();

  const Launch& launch_;
  Scratch scratch_;
  // The parent keeps the slave open so that the terminal's modes can still be read once the
  // child is gone; the end of the run is therefore its exit, not the master's EIO.
  test_support::PseudoTerminal pty_;
  const int master_;
  const int slave_;
  TerminalScreen terminal_;
  Result result_;
  Clock::time_point start_;
  UniqueFd job_read_;
  UniqueFd control_;
  pid_t pid_ = -1;
  // Signals go to the program itself, which under a shell is the shell's job.
  pid_t program_ = -1;
  std::optional<Pending> signal_;
  std::optional<Pending> typing_;
  std::optional<Pending> stop_reading_;
  std::optional<Pending> stop_;
  std::optional<Pending> step_;
  std::optional<Pending> action_;
  std::size_t next_step_ = 0;
  bool reading_;
  std::optional<Clock::time_point> read_again_at_;
  int status_ = 0;
  bool ended_ = false;
};

ChildRun::ChildRun(const Launch& launch)
    : launch_(launch),
      pty_(static_cast<unsigned short>(launch.cols), static_cast<unsigned short>(launch.rows)),
      master_(pty_.master()),
      slave_(pty_.slave()),
      terminal_(launch.rows > 0 ? std::min(launch.rows, k_largest_drawn) : 25,
                launch.cols > 0 ? std::min(launch.cols, k_largest_drawn) : 80, master_),
      reading_(!launch.held_up_from_the_start) {
  make_folder(scratch_.board(), launch.folder);
  if (launch.prepare) launch.prepare(scratch_.board());
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (launch.held_up_from_the_start) fill_terminal();
  if (launch.signal) signal_.emplace(launch.signal->when);
  if (launch.typing) typing_.emplace(launch.typing->when);
  if (launch.stop_reading) stop_reading_.emplace(*launch.stop_reading);
  if (launch.stop) stop_.emplace(launch.stop->when);
  if (!launch.shell_steps.empty()) step_.emplace(launch.shell_steps.front().when);
  if (launch.action) action_.emplace(launch.action->when);
}

std::string ChildRun::program_to_run() {
  if (!launch_.as_user) return launch_.program;
  // Another user may not reach the build tree (a checkout in root's home, say): it runs a
  // copy of the program put beside the board.
  const fs::path copy = scratch_.board().parent_path() / "ulpurge";
  std::error_code error;
  fs::copy_file(launch_.program, copy, fs::copy_options::overwrite_existing, error);
  if (!error) fs::permissions(copy, fs::perms(0755), error);
  if (error) ADD_FAILURE() << "cannot copy the program beside the board: " << error.message();
  return copy.string();
}

void ChildRun::start() {
  std::vector<std::string> arguments{program_to_run()};
  arguments.insert(arguments.end(), launch_.args.begin(), launch_.args.end());
  std::vector<char*> argv = pointers(arguments);
  std::vector<std::string> environment = make_environment(launch_);
  std::vector<char*> envp = pointers(environment);
  const std::string board = scratch_.board().string();
  const std::string stdout_path = scratch_.stdout_path().string();
  const std::string stderr_path = scratch_.stderr_path().string();

  start_ = Clock::now();
  int job_ends[2] = {-1, -1};
  int control_ends[2] = {-1, -1};
  const bool as_job = launch_.stop || launch_.background || !launch_.shell_steps.empty();
  if (as_job && ::pipe2(job_ends, O_CLOEXEC) != 0) fail_system("pipe2");
  if (as_job && ::pipe2(control_ends, O_CLOEXEC) != 0) fail_system("pipe2");
  job_read_.reset(job_ends[0]);
  control_.reset(control_ends[1]);
  pid_ = ::fork();
  if (pid_ < 0) fail_system("fork");
  if (pid_ == 0) {
    exec_child(master_, slave_, job_ends[1], control_ends[0], launch_, board.c_str(),
               stdout_path.c_str(), stderr_path.c_str(), argv.data(), envp.data());
  }
  program_ = pid_;
  if (as_job) {
    ::close(job_ends[1]);
    ::close(control_ends[0]);
    pid_t job = -1;
    if (::read(job_read_.get(), &job, sizeof job) == sizeof job) program_ = job;
  }
}

// Everything the child writes goes into the result and onto the screen as it arrives.
void ChildRun::take(std::string_view bytes) {
  result_.terminal_bytes.append(bytes);
  terminal_.feed(bytes.data(), bytes.size());
}

// Reads and draws until `done` holds; false when the deadline came first.
bool ChildRun::read_until(const std::function<bool()>& done) {
  return test_support::read_until(
             master_, [this](std::string_view bytes) { take(bytes); }, done,
             Clock::now() + test_support::k_patience) == test_support::ReadEnd::done;
}

// Another writer on the terminal fills its buffer, so that the program's next write waits.
// The terminal moves what it holds on to its reader's side in its own time, which makes room
// again: the buffer is full once no room has come for a while.
void ChildRun::fill_terminal() {
  UniqueFd filler(::open(::ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (filler.get() < 0) fail_system("open the terminal to fill it");
  const std::string block(4096, ' ');
  for (pollfd room{filler.get(), POLLOUT, 0};; room.revents = 0) {
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
    if (::poll(&room, 1, 200) <= 0) break;
  }
}

// The stop key, the shell's own output while the program is stopped, and fg.
bool ChildRun::stop_and_continue() {
  const size_t stopped_from = result_.terminal_bytes.size();
  ::kill(program_, SIGTSTP);
  const bool stopped = read_until([&] { return is_stopped(program_); }) && read_until([&] {
                         return result_.terminal_bytes.find(launch_.stop->shows_when_stopped,
                                                            stopped_from) != std::string::npos;
                       });
  bool shown = false;
  if (stopped) {
    result_.screen_when_stopped = terminal_.screen();
    const std::string& shell = launch_.stop->shell_output;
    if (::write(slave_, shell.data(), shell.size()) != static_cast<ssize_t>(shell.size())) {
      fail_system("write the shell's output");
    }
    // What comes through: the terminal turns each line feed into CR LF on the way.
    struct termios modes {};
    ::tcgetattr(slave_, &modes);
    size_t arriving = shell.size();
    if ((modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR)) {
      arriving += static_cast<size_t>(std::count(shell.begin(), shell.end(), '\n'));
    }
    // Only the shell writes now; its bytes are not the program's.
    const size_t shell_from = result_.terminal_bytes.size();
    shown = read_until([&] { return result_.terminal_bytes.size() - shell_from >= arriving; });
    result_.terminal_bytes.resize(shell_from);
    result_.screen_with_shell_output = terminal_.screen();
  }
  ::kill(program_, SIGCONT);
  // The shell reads the terminal again, as it does for its foreground job.
  reading_ = true;
  return stopped && shown;
}

// A command to the stand-in shell, and its answer once done; false when none came in time.
bool ChildRun::tell_shell(char command) {
  if (::write(control_.get(), &command, 1) != 1) return false;
  pollfd answer{job_read_.get(), POLLIN, 0};
  char done = 0;
  return ::poll(&answer, 1,
                static_cast<int>(std::chrono::milliseconds(test_support::k_patience).count())) ==
             1 &&
         ::read(job_read_.get(), &done, 1) == 1 && done == command;
}

void ChildRun::make_step(const ShellStep& made) {
  StepSeen seen;
  seen.stopped = is_stopped(program_);
  seen.terminal_bytes = result_.terminal_bytes.size();
  ::tcgetattr(slave_, &seen.modes);
  result_.steps_seen.push_back(seen);
  if (made.first) made.first(slave_);
  bool done = true;
  switch (made.what) {
    case JobControl::stop_key:
      ::kill(program_, SIGTSTP);
      done = read_until([&] { return is_stopped(program_); }) && tell_shell('t');
      break;
    case JobControl::fg:
      done = tell_shell('f');
      reading_ = true;
      break;
    case JobControl::bg:
      done = tell_shell('b');
      break;
    case JobControl::kill:
      ::kill(program_, SIGTERM);
      ::kill(program_, SIGCONT);
      break;
    case JobControl::take_terminal:
      done = tell_shell('t');
      break;
  }
  if (!done) ADD_FAILURE() << "the shell's step " << result_.steps_seen.size() << " was not made";
}

// Watches the child between reads: its end, the time limit, and whatever has fallen due.
void ChildRun::look_up() {
  const Clock::time_point now = Clock::now();
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
    result_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
    ended_ = true;
    return;
  }
  if (!result_.timed_out && now - start_ > launch_.timeout) {
    result_.timed_out = true;
    ::kill(program_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  const std::string& seen = result_.terminal_bytes;
  if (stop_reading_ && stop_reading_->due(seen, now)) {
    reading_ = false;
    if (launch_.fill_when_reading_stops) fill_terminal();
    if (launch_.read_again_after_ms) {
      read_again_at_ = now + std::chrono::milliseconds(*launch_.read_again_after_ms);
    }
  }
  if (read_again_at_ && now >= *read_again_at_) {
    reading_ = true;
    read_again_at_.reset();
  }
  if (stop_ && stop_->due(seen, now)) result_.stopped = stop_and_continue();
  if (step_) {
    const ShellStep& due = launch_.shell_steps[next_step_];
    if ((!due.once_stopped || is_stopped(program_)) && step_->due(seen, now)) {
      make_step(due);
      step_.reset();
      if (++next_step_ < launch_.shell_steps.size()) {
        step_.emplace(launch_.shell_steps[next_step_].when);
      }
    }
  }
  if (action_ && action_->due(seen, now)) launch_.action->act();
  if (signal_ && signal_->due(seen, now)) {
    ::kill(program_, launch_.signal->signo);
    if (launch_.signal->then_continue) ::kill(program_, SIGCONT);
  }
  if (typing_ && typing_->due(seen, now)) {
    const std::string& bytes = launch_.typing->bytes;
    if (::write(master_, bytes.data(), bytes.size()) < 0) fail_system("type");
  }
}

void ChildRun::watch_until_ended() {
  // Even a killed child has long gone by then; past it the harness itself is stuck.
  const Clock::time_point give_up = start_ + launch_.timeout + test_support::k_patience;
  while (!ended_ && Clock::now() < give_up) {
    if (reading_) {
      // The terminal is read as it fills, so a signal or typing due at some output goes out as
      // soon as that output has been seen.
      test_support::read_until(
          master_, [this](std::string_view bytes) { take(bytes); },
          [this] {
            look_up();
            return ended_ || !reading_;
          },
          give_up);
    } else {
      // A terminal nobody reads: the program's output stays in the kernel.
      ::usleep(5000);
      look_up();
    }
  }
  if (!ended_) {
    result_.timed_out = true;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    result_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  }
}

void ChildRun::collect_its_end() {
  if (WIFEXITED(status_)) result_.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result_.term_signal = WTERMSIG(status_);
  if (result_.timed_out) {
    ADD_FAILURE() << launch_.program << " did not end within " << launch_.timeout.count()
                  << " ms and was killed";
  }
  ::tcgetattr(slave_, &result_.final_termios);
  ::ioctl(slave_, FIONREAD, &result_.typeahead_left);
  // The child is gone, so nothing else reads the queue; the lines in it are there already.
  ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK);
  for (char line[4096];;) {
    const ssize_t got = ::read(slave_, line, sizeof line);
    if (got <= 0) break;
    result_.typeahead.append(line, static_cast<size_t>(got));
  }
  // What the child wrote last may still be crossing the terminal. With the slave side closed
  // the master reads the rest and then reports the end, so nothing is missed and nothing is
  // guessed.
  pty_.close_slave();
  read_until([] { return false; });
  result_.screen = terminal_.screen();
}

void ChildRun::print_after_the_run() {
  if (launch_.printed_after.empty()) return;
  // The shell's side of the terminal, opened again: what is printed there now comes after
  // everything the program wrote.
  const char* slave_name = ::ptsname(master_);
  UniqueFd shell(slave_name ? ::open(slave_name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1);
  if (shell.get() < 0) fail_system("open the terminal again");
  const std::string& text = launch_.printed_after;
  if (::write(shell.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    fail_system("print after the run");
  }
  std::string echoed;
  const bool through = test_support::wait_for_bytes(master_, echoed, text);
  terminal_.feed(echoed.data(), echoed.size());
  if (!through) ADD_FAILURE() << "the text printed after the run did not come through";
  const Screen after = terminal_.screen();
  size_t at = static_cast<size_t>((result_.screen.cursor_row - 1) * after.cols +
                                  (result_.screen.cursor_col - 1));
  for (size_t i = 0; i < text.size() && at < after.cells.size(); ++i) {
    result_.printed_after.push_back(after.cells[at++]);
  }
}

Result ChildRun::result() {
  if (launch_.stdout_to == Stream::captured) {
    result_.stdout_bytes = read_file(scratch_.stdout_path());
  }
  if (launch_.stderr_to == Stream::captured) {
    result_.stderr_bytes = read_file(scratch_.stderr_path());
  }
  result_.folder = snapshot(scratch_.board());
  return std::move(result_);
}

}  // namespace

std::optional<std::string> Result::file(const std::string& name) const {
  const auto it = folder.find(name);
  if (it == folder.end()) return std::nullopt;
  return it->second.bytes;
}

Result run_program(const Launch& launch) {
  ChildRun run(launch);
  run.start();
  run.watch_until_ended();
  run.collect_its_end();
  run.print_after_the_run();
  return run.result();
}

}  // namespace ulpurge::e2e
