// End-to-end harness: the child under a pseudo-terminal, its stream drawn by libvterm.
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/wait_for_bytes.h"

extern char** environ;

namespace ulpurge::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ANSI colour index -> PC colour number (the two orders swap bits 0 and 2).
constexpr std::array<int, 16> k_ansi_to_pc = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The VGA text palette, by PC colour number, for terminals sent exact colours.
constexpr std::array<std::array<uint8_t, 3>, 16> k_vga_palette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

[[noreturn]] void fail_system(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The temporary tree of one run: `board` is the program's working folder, the captured streams
// live beside it so that they never show up among the board's files.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "ulpurge-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail_system("mkdtemp");
    root_ = pattern;
    fs::create_directory(board());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (std::getenv("ULPURGE_KEEP_SCRATCH") != nullptr) {
      std::fprintf(stderr, "scratch folder kept: %s\n", root_.c_str());
      return;
    }
    std::error_code error;
    // A test may leave a folder without write or search permission; open everything up so
    // that the removal works without root too.
    for (auto it = fs::recursive_directory_iterator(root_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) {
        ::chmod(it->path().c_str(), 0700);
      }
    }
    fs::remove_all(root_, error);
  }
  fs::path board() const { return root_ / "board"; }
  fs::path stdout_path() const { return root_ / "stdout"; }
  fs::path stderr_path() const { return root_ / "stderr"; }

 private:
  fs::path root_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void make_folder(const fs::path& board, const Folder& folder) {
  // The map's order puts a directory before what lies in it; directory modes are applied last
  // so that a read-only directory can still be filled.
  for (const auto& [name, entry] : folder) {
    const fs::path path = board / name;
    switch (entry.type) {
      case EntryType::regular:
        write_file(path, entry.bytes);
        if (::chmod(path.c_str(), entry.mode) != 0) fail_system("chmod " + name);
        break;
      case EntryType::directory:
        fs::create_directories(path);
        break;
      case EntryType::symlink:
        if (::symlink(entry.bytes.c_str(), path.c_str()) != 0) fail_system("symlink " + name);
        break;
      case EntryType::other:
        if (::mkfifo(path.c_str(), entry.mode) != 0) fail_system("mkfifo " + name);
        break;
    }
  }
  for (auto it = folder.rbegin(); it != folder.rend(); ++it) {
    if (it->second.type == EntryType::directory) {
      if (::chmod((board / it->first).c_str(), it->second.mode) != 0) {
        fail_system("chmod " + it->first);
      }
    }
  }
}

Folder snapshot(const fs::path& board) {
  Folder folder;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(
           board, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    Entry entry;
    entry.mode = info.st_mode & 07777;
    if (S_ISREG(info.st_mode)) {
      entry.type = EntryType::regular;
      // Read even what the owner may not read; the harness restores nothing afterwards.
      ::chmod(path.c_str(), entry.mode | S_IRUSR);
      entry.bytes = read_file(path);
      ::chmod(path.c_str(), entry.mode);
    } else if (S_ISDIR(info.st_mode)) {
      entry.type = EntryType::directory;
    } else if (S_ISLNK(info.st_mode)) {
      entry.type = EntryType::symlink;
      entry.bytes = fs::read_symlink(path, error).string();
    } else {
      entry.type = EntryType::other;
    }
    folder[path.lexically_relative(board).string()] = std::move(entry);
  }
  return folder;
}

std::vector<std::string> make_environment(const Launch& launch) {
  std::map<std::string, std::string> values;
  for (char** item = environ; *item != nullptr; ++item) {
    const std::string text = *item;
    const auto equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  values["TERM"] = "xterm-256color";
  values.erase("COLORTERM");
  for (const auto& [name, value] : launch.env) {
    if (value) {
      values[name] = *value;
    } else {
      values.erase(name);
    }
  }
  std::vector<std::string> environment;
  for (const auto& [name, value] : values) environment.push_back(name + "=" + value);
  return environment;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int pc_colour(VTermColor colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return k_default_colour;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    return colour.indexed.idx < 16 ? k_ansi_to_pc[colour.indexed.idx] : k_foreign_colour;
  }
  for (int pc = 0; pc < 16; ++pc) {
    const auto& rgb = k_vga_palette[pc];
    if (colour.rgb.red == rgb[0] && colour.rgb.green == rgb[1] && colour.rgb.blue == rgb[2]) {
      return pc;
    }
  }
  return k_foreign_colour;
}

// libvterm and what its callbacks report.
class Terminal {
 public:
  Terminal(int rows, int cols, int master) : master_(master) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Terminal::on_output, this);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Terminal::on_termprop;
    callbacks_.bell = &Terminal::on_bell;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() { vterm_free(vt_); }

  void feed(const char* bytes, size_t length) { vterm_input_write(vt_, bytes, length); }

  Screen screen() const {
    Screen result;
    vterm_get_size(vt_, &result.rows, &result.cols);
    for (int row = 0; row < result.rows; ++row) {
      for (int col = 0; col < result.cols; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        Cell out;
        if (cell.chars[0] != 0) {
          out.text.clear();
          for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
            if (cell.chars[i] <= 0x10FFFF) append_utf8(out.text, cell.chars[i]);
          }
        }
        out.fg = pc_colour(cell.fg, true);
        out.bg = pc_colour(cell.bg, false);
        if (cell.attrs.reverse) std::swap(out.fg, out.bg);
        result.cells.push_back(std::move(out));
      }
    }
    VTermState* state = vterm_obtain_state(vt_);
    VTermValue pen{};
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &pen);
    result.pen_fg = pc_colour(pen.color, true);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &pen);
    result.pen_bg = pc_colour(pen.color, false);
    VTermPos cursor{};
    vterm_state_get_cursorpos(state, &cursor);
    result.cursor_row = cursor.row + 1;
    result.cursor_col = cursor.col + 1;
    result.cursor_visible = cursor_visible_;
    result.bells = bells_;
    return result;
  }

 private:
  // Answers to the program's queries (cursor position reports and the like), as a terminal
  // would give them.
  static void on_output(const char* bytes, size_t length, void* user) {
    auto* self = static_cast<Terminal*>(user);
    while (length > 0) {
      const ssize_t written = ::write(self->master_, bytes, length);
      if (written <= 0) return;
      bytes += written;
      length -= static_cast<size_t>(written);
    }
  }
  static int on_termprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      static_cast<Terminal*>(user)->cursor_visible_ = value->boolean != 0;
    }
    return 1;
  }
  static int on_bell(void* user) {
    ++static_cast<Terminal*>(user)->bells_;
    return 1;
  }

  int master_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  int bells_ = 0;
};

// Fires once, `after_ms` after the stream first contains its text.
class Pending {
 public:
  explicit Pending(const Trigger& trigger) : trigger_(trigger) {}
  bool due(const std::string& stream, Clock::time_point now) {
    if (fired_) return false;
    if (!armed_at_ && (trigger_.after_output.empty() ||
                       stream.find(trigger_.after_output) != std::string::npos)) {
      armed_at_ = now;
    }
    if (armed_at_ && now - *armed_at_ >= std::chrono::milliseconds(trigger_.after_ms)) {
      fired_ = true;
      return true;
    }
    return false;
  }

 private:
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

// A minimal shell between fork and exec: the program runs as its foreground job in a process
// group of its own, its process id goes to `job_pipe`, and the shell ends as the job ends.
[[noreturn]] void run_as_job(int job_pipe, char** argv, char** envp) {
  const pid_t job = ::fork();
  if (job < 0) ::_exit(126);
  if (job == 0) {
    ::close(job_pipe);
    ::setpgid(0, 0);
    // Taking the terminal from the background is refused with SIGTTOU unless it is ignored.
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());
    ::signal(SIGTTOU, SIG_DFL);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  ::setpgid(job, job);
  if (::write(job_pipe, &job, sizeof job) != sizeof job) ::_exit(126);
  ::close(job_pipe);
  int status = 0;
  while (::waitpid(job, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(126);
  }
  if (WIFSIGNALED(status)) {
    // Ends as the job did, without a core file of its own.
    const struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

// Everything the child does between fork and exec; only async-signal-safe calls.
[[noreturn]] void exec_child(int master, int slave, int job_pipe, const Launch& launch,
                             const char* board, const char* stdout_path, const char* stderr_path,
                             char** argv, char** envp) {
  ::close(master);
  if (launch.controlling_terminal) {
    if (::login_tty(slave) != 0) ::_exit(126);
  } else {
    ::close(slave);
    if (::setsid() < 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(126);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
    ::close(null);
  }
  if (::chdir(board) != 0) ::_exit(126);
  if (launch.stdout_to == Stream::captured) {
    const int fd = ::open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(126);
    ::close(fd);
  }
  if (launch.stderr_to == Stream::captured) {
    const int fd = ::open(stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(126);
    ::close(fd);
  }
  if (launch.file_size_limit) {
    const struct rlimit limit { *launch.file_size_limit, *launch.file_size_limit };
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (launch.data_limit) {
    const struct rlimit limit { *launch.data_limit, *launch.data_limit };
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(126);
  }
  if (launch.address_space_limit) {
    const struct rlimit limit { *launch.address_space_limit, *launch.address_space_limit };
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  // Files the child creates get the modes the test asks for, whatever the runner's umask.
  ::umask(launch.umask);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (job_pipe >= 0) run_as_job(job_pipe, argv, envp);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

const Cell& Screen::at(int row, int col) const {
  if (row < 1 || row > rows || col < 1 || col > cols) {
    throw std::out_of_range("cell " + std::to_string(row) + "," + std::to_string(col));
  }
  return cells[static_cast<size_t>((row - 1) * cols + (col - 1))];
}

std::string Screen::row_text(int row) const {
  std::string text;
  size_t kept = 0;
  for (int col = 1; col <= cols; ++col) {
    const std::string& cell = at(row, col).text;
    text += cell;
    if (cell != " ") kept = text.size();
  }
  text.resize(kept);
  return text;
}

std::string Screen::dump() const {
  std::ostringstream out;
  out << "cursor " << cursor_row << "," << cursor_col << (cursor_visible ? " visible" : " hidden")
      << ", bells " << bells << "\n";
  for (int row = 1; row <= rows; ++row) {
    out << row << ": |" << row_text(row) << "|";
    // The colours as runs: "fg/bg x count".
    int run_fg = at(row, 1).fg;
    int run_bg = at(row, 1).bg;
    int count = 0;
    for (int col = 1; col <= cols + 1; ++col) {
      if (col <= cols && at(row, col).fg == run_fg && at(row, col).bg == run_bg) {
        ++count;
        continue;
      }
      out << " " << run_fg << "/" << run_bg << "x" << count;
      if (col <= cols) {
        run_fg = at(row, col).fg;
        run_bg = at(row, col).bg;
        count = 1;
      }
    }
    out << "\n";
  }
  return out.str();
}

void PrintTo(const Entry& entry, std::ostream* out) {
  static const char* const k_types[] = {"file", "directory", "symlink", "other"};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(entry.mode));
  *out << k_types[static_cast<int>(entry.type)] << " " << mode << " "
       << testing::PrintToString(entry.bytes);
}

std::optional<std::string> Result::file(const std::string& name) const {
  const auto it = folder.find(name);
  if (it == folder.end()) return std::nullopt;
  return it->second.bytes;
}

Result run_program(const Launch& launch) {
  Scratch scratch;
  make_folder(scratch.board(), launch.folder);
  if (launch.prepare) launch.prepare(scratch.board());

  std::vector<std::string> arguments{launch.program};
  arguments.insert(arguments.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv = pointers(arguments);
  std::vector<std::string> environment = make_environment(launch);
  std::vector<char*> envp = pointers(environment);
  const std::string board = scratch.board().string();
  const std::string stdout_path = scratch.stdout_path().string();
  const std::string stderr_path = scratch.stderr_path().string();

  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(launch.rows);
  size.ws_col = static_cast<unsigned short>(launch.cols);
  int master_fd = -1;
  int slave_fd = -1;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) fail_system("openpty");
  // The parent keeps the slave open so that the terminal's modes can still be read once the
  // child is gone; the end of the run is therefore its exit, not the master's EIO.
  Descriptor master(master_fd);
  Descriptor slave(slave_fd);
  ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);

  Terminal terminal(launch.rows > 0 ? std::min(launch.rows, k_largest_drawn) : 25,
                    launch.cols > 0 ? std::min(launch.cols, k_largest_drawn) : 80, master.get());
  Result result;
  const Clock::time_point start = Clock::now();
  int job_ends[2] = {-1, -1};
  if (launch.stop && ::pipe2(job_ends, O_CLOEXEC) != 0) fail_system("pipe2");
  Descriptor job_read(job_ends[0]);
  const pid_t pid = ::fork();
  if (pid < 0) fail_system("fork");
  if (pid == 0) {
    exec_child(master.get(), slave.get(), job_ends[1], launch, board.c_str(), stdout_path.c_str(),
               stderr_path.c_str(), argv.data(), envp.data());
  }
  // Signals go to the program itself, which under a shell is the shell's job.
  pid_t program = pid;
  if (launch.stop) {
    ::close(job_ends[1]);
    pid_t job = -1;
    if (::read(job_read.get(), &job, sizeof job) == sizeof job) program = job;
  }

  std::optional<Pending> signal;
  if (launch.signal) signal.emplace(launch.signal->when);
  std::optional<Pending> typing;
  if (launch.typing) typing.emplace(launch.typing->when);
  std::optional<Pending> stop_reading;
  if (launch.stop_reading) stop_reading.emplace(*launch.stop_reading);
  bool reading = true;
  std::optional<Pending> stop;
  if (launch.stop) stop.emplace(launch.stop->when);

  // Everything the child writes goes into the result and onto the screen as it arrives; each
  // time the reader looks up, what has fallen due is done, and the read ends with the child.
  const auto take = [&](std::string_view bytes) {
    result.terminal_bytes.append(bytes);
    terminal.feed(bytes.data(), bytes.size());
  };

  // Reads and draws until `done` holds; false when the deadline came first.
  const auto read_until = [&](const std::function<bool()>& done) {
    return test_support::read_until(master.get(), take, done,
                                    Clock::now() + test_support::k_patience) ==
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
      if (::write(slave.get(), shell.data(), shell.size()) != static_cast<ssize_t>(shell.size())) {
        fail_system("write the shell's output");
      }
      // What comes through: the terminal turns each line feed into CR LF on the way.
      struct termios modes {};
      ::tcgetattr(slave.get(), &modes);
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
    return stopped && shown;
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
    if (stop_reading && stop_reading->due(result.terminal_bytes, now)) reading = false;
    if (stop && stop->due(result.terminal_bytes, now)) result.stopped = stop_and_continue();
    if (signal && signal->due(result.terminal_bytes, now)) ::kill(program, launch.signal->signo);
    if (typing && typing->due(result.terminal_bytes, now)) {
      const std::string& bytes = launch.typing->bytes;
      if (::write(master.get(), bytes.data(), bytes.size()) < 0) fail_system("type");
    }
  };
  // Even a killed child has long gone by then; past it the harness itself is stuck.
  const Clock::time_point give_up = start + launch.timeout + test_support::k_patience;
  while (!ended && Clock::now() < give_up) {
    if (reading) {
      // The terminal is read as it fills, so a signal or typing due at some output goes out as
      // soon as that output has been seen.
      test_support::read_until(
          master.get(), take,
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
  ::tcgetattr(slave.get(), &result.final_termios);
  ::ioctl(slave.get(), FIONREAD, &result.typeahead_left);
  // The child is gone, so nothing else reads the queue; the lines in it are there already.
  ::fcntl(slave.get(), F_SETFL, ::fcntl(slave.get(), F_GETFL) | O_NONBLOCK);
  for (char line[4096];;) {
    const ssize_t got = ::read(slave.get(), line, sizeof line);
    if (got <= 0) break;
    result.typeahead.append(line, static_cast<size_t>(got));
  }
  // What the child wrote last may still be crossing the terminal. With the slave side closed
  // the master reads the rest and then reports the end, so nothing is missed and nothing is
  // guessed.
  slave.close();
  test_support::read_until(
      master.get(), take, [] { return false; }, Clock::now() + test_support::k_patience);

  result.screen = terminal.screen();
  if (!launch.printed_after.empty()) {
    // The shell's side of the terminal, opened again: what is printed there now comes after
    // everything the program wrote.
    const char* slave_name = ::ptsname(master.get());
    Descriptor shell(slave_name ? ::open(slave_name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1);
    if (shell.get() < 0) fail_system("open the terminal again");
    const std::string& text = launch.printed_after;
    if (::write(shell.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      fail_system("print after the run");
    }
    std::string echoed;
    const bool through = test_support::wait_for_bytes(master.get(), echoed, text);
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

std::vector<std::string> stray_control_bytes(const std::string& stream) {
  std::vector<std::string> found;
  const auto note = [&](const char* what, unsigned value, size_t offset) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%02X at offset %zu", what, value, offset);
    found.emplace_back(text);
  };
  for (size_t i = 0; i < stream.size();) {
    const auto byte = static_cast<unsigned char>(stream[i]);
    if (byte < 0x80) {
      const bool allowed =
          byte >= 0x20 || byte == 0x1B || byte == 0x07 || byte == 0x0D || byte == 0x0A;
      if (!allowed || byte == 0x7F) note("0x", byte, i);
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t code = 0;
    if ((byte & 0xE0) == 0xC0) {
      length = 2;
      code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      code = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      code = byte & 0x07;
    }
    bool valid = length != 0 && i + length <= stream.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(stream[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      note("not UTF-8: 0x", byte, i);
      ++i;
      continue;
    }
    if (code >= 0x80 && code <= 0x9F) note("C1 control U+00", code, i);
    i += length;
  }
  return found;
}

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string body;
  for (const auto& line : lines) body += line + "\r\n";
  return body;
}

}  // namespace ulpurge::e2e
