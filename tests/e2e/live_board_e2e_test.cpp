// A board in use: another run in the same folder, the board appending uploads while the run
// ends, an event script with closed descriptors, a board that writes its files in lower case,
// and lines written by Linux scripts. Each test checks every file the runs leave.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "support/folder_contents.h"
#include "support/scratch_folder.h"

namespace ulpurge::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::read_file;
using test_support::ScratchFolder;
using test_support::write_file;

const std::string k_def(k_upload_log);
const std::string k_bak(k_backup_log);
const std::string k_work(k_work_file);
const std::string k_record_file(k_record_file_name);
// Every call on extended attributes refused, as on a file system that keeps none (exFAT or
// FAT through FUSE, some network mounts), in strace's injection syntax (which names ENOTSUP
// by its other name).
const std::string k_no_notes =
    "fsetxattr,fgetxattr,flistxattr,fremovexattr,setxattr,getxattr,listxattr,removexattr,"
    "lsetxattr,lgetxattr,llistxattr,lremovexattr:error=EOPNOTSUPP";
const std::set<std::string> k_note_calls = {"fsetxattr", "fgetxattr", "flistxattr", "fremovexattr",
                                            "setxattr",  "getxattr",  "listxattr",  "removexattr",
                                            "lsetxattr", "lgetxattr", "llistxattr", "lremovexattr"};

// Generous: only a run that hangs meets it.
constexpr std::chrono::seconds k_deadline{60};

// Waits for `done` to hold, looking every millisecond; false when the deadline came first.
template <typename Done>
bool eventually(Done done) {
  const Clock::time_point give_up = Clock::now() + k_deadline;
  while (!done()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Where a standard descriptor of a run goes.
enum class Stream { dev_null, closed, file, pipe };

// A user the run acts as: its user and group and the other groups it belongs to.
struct Identity {
  uid_t user = 0;
  gid_t group = 0;
  std::vector<gid_t> groups;
  // The most processes and threads the user may have (RLIMIT_NPROC), when limited.
  std::optional<rlim_t> processes = std::nullopt;
};

// The program started in `board` with no terminal at all (a session of its own), as from cron
// or a board's event script, each standard descriptor as asked. Standard error may go to a file
// beside the board, or to a pipe that nobody reads until drain(): a run whose messages fill it
// is held there, in the middle of its purge pass.
class BoardRun {
 public:
  BoardRun(const fs::path& board, std::vector<std::string> args,
           std::array<Stream, 3> streams = {Stream::dev_null, Stream::dev_null, Stream::dev_null},
           std::vector<std::string> wrapper = {}, std::optional<Identity> as = std::nullopt) {
    stderr_path_ = board.parent_path() / ("stderr." + std::to_string(++count_));
    int ends[2] = {-1, -1};
    if (streams[2] == Stream::pipe && ::pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    std::vector<std::string> words = std::move(wrapper);
    words.push_back(as ? reachable_copy(board) : ULPURGE_BINARY);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string dir = board.string();
    const std::string err = stderr_path_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      for (int fd = 0; fd <= 2; ++fd) {
        int from = -1;
        switch (streams[static_cast<std::size_t>(fd)]) {
          case Stream::dev_null:
            from = ::open("/dev/null", O_RDWR);
            break;
          case Stream::closed:
            break;
          case Stream::file:
            from = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            break;
          case Stream::pipe:
            from = ::dup(ends[1]);
            break;
        }
        if (from < 0) {
          ::close(fd);
        } else if (from != fd) {
          ::dup2(from, fd);
          ::close(from);
        }
      }
      if (as && as->processes) {
        const struct rlimit limit { *as->processes, *as->processes };
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(125);
      }
      if (as && (::setgroups(as->groups.size(), as->groups.data()) != 0 ||
                 ::setgid(as->group) != 0 || ::setuid(as->user) != 0)) {
        ::_exit(125);
      }
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (ends[1] >= 0) ::close(ends[1]);
    pipe_ = ends[0];
  }
  // Another user may not reach the build tree (a checkout in root's home, say): it runs a copy
  // of the program put beside the board.
  static std::string reachable_copy(const fs::path& board) {
    const fs::path copy = board.parent_path() / "ulpurge";
    std::error_code error;
    fs::copy_file(ULPURGE_BINARY, copy, fs::copy_options::overwrite_existing, error);
    fs::permissions(copy,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
    if (error) ADD_FAILURE() << "cannot copy the program beside the board: " << error.message();
    return copy.string();
  }

  ~BoardRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      wait();
    }
    if (pipe_ >= 0) ::close(pipe_);
  }
  BoardRun(const BoardRun&) = delete;
  BoardRun& operator=(const BoardRun&) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard error's pipe to its end, so that a run held there can go on.
  void drain() {
    if (drainer_.joinable() || pipe_ < 0) return;
    drainer_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        const ssize_t got = ::read(pipe_, buffer, sizeof buffer);
        if (got <= 0) break;
        drained_.append(buffer, static_cast<std::size_t>(got));
      }
    });
  }
  // The exit status once the run has ended (killed after the deadline, which fails the test).
  int wait() {
    if (!status_) {
      const Clock::time_point give_up = Clock::now() + k_deadline;
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > give_up) {
          ADD_FAILURE() << "the run did not end and was killed";
          ::kill(pid_, SIGKILL);
          ::kill(pid_, SIGCONT);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      status_ = status;
    }
    if (drainer_.joinable()) drainer_.join();
    return *status_;
  }
  bool exited_with_0() { return WIFEXITED(wait()) && WEXITSTATUS(wait()) == 0; }
  std::string stderr_text() const { return drained_.empty() ? read_file(stderr_path_) : drained_; }

 private:
  static inline int count_ = 0;
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::thread drainer_;
  std::string drained_;
  std::optional<int> status_;
  fs::path stderr_path_;
};

// The process's state letter in /proc (R, S, T for stopped, t for stopped by a tracer, ...).
char state_in(const fs::path& stat_file) {
  std::ifstream stat(stat_file);
  std::string line;
  std::getline(stat, line);
  const std::size_t end_of_name = line.rfind(')');
  return end_of_name != line.npos && end_of_name + 2 < line.size() ? line[end_of_name + 2] : '?';
}

// The state of the process's main thread.
char state_of(pid_t pid) {
  return state_in("/proc/" + std::to_string(pid) + "/stat");
}

// Whether every thread of the process has stopped. A stop reaches a thread that is inside a
// system call (the work file's writer in the middle of a write) only once the call is done, so
// a stopped main thread does not yet mean a stopped run.
bool all_threads_stopped(pid_t pid) {
  std::error_code error;
  bool any = false;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (state_in(task.path() / "stat") != 'T') return false;
    any = true;
  }
  return any && !error;
}

// What the process's open descriptors stand for.
std::vector<fs::path> open_files(pid_t pid) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (!error) found.push_back(target);
  }
  return found;
}

bool has_open(pid_t pid, const fs::path& path) {
  for (const fs::path& open : open_files(pid)) {
    if (open == path) return true;
  }
  return false;
}

// The number of the system call the process is in, from /proc; -1 when it runs or is gone.
long syscall_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return -1;
  return number;
}

// The first child of `pid`, or -1.
pid_t child_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = -1;
  if (!(in >> child)) return -1;
  return child;
}

// A scratch folder with the board's folder inside it, and what the board holds.
class Board {
 public:
  Board() { fs::create_directory(path()); }
  fs::path path() const { return fs::canonical(root_.path()) / "board"; }
  void put(const std::string& name, std::string_view bytes, mode_t mode = 0644) const {
    write_file(path() / name, bytes, mode);
  }
  void append(const std::string& name, std::string_view bytes) const {
    std::ofstream out(path() / name, std::ios::binary | std::ios::app);
    out << bytes;
  }
  Folder files() const { return snapshot(path()); }

 private:
  ScratchFolder root_{"ulpurge-live"};
};

// An upload line of `name` with a number of its own, ended by CR LF.
std::string upload(int number, std::string_view name) {
  std::string line = "03-14-94 F" + std::to_string(100000 + number) + ".ZIP";
  line.resize(19, ' ');
  return line + std::string(name) + "  Uploaded with a fast modem\r\n";
}

// A line a Linux script added: `name` at column 20 too, ended by a lone LF.
std::string by_script(std::string_view name) {
  std::string line = "03-14-94 SCRIPT.ZIP";
  line.resize(19, ' ');
  return line + std::string(name) + "  by a script\n";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A log of `lines` uploads by three users in turn.
std::string mixed_log(int lines) {
  static const std::array<std::string_view, 3> k_users = {"JOHN SMITH", "MARY JONES", "BOB"};
  std::string log;
  for (int i = 0; i < lines; ++i) log += upload(i, k_users[static_cast<std::size_t>(i % 3)]);
  return log;
}

// Two runs started in one folder wait for each other: the second runs on what the first left,
// and the folder ends exactly as after the two one after the other.
TEST(LiveBoard, ASecondRunWaitsForTheFirstAndRunsOnWhatItLeft) {
  const std::string log = mixed_log(90'000);  // some 6 MiB
  ASSERT_GT(log.size(), 4u << 20);

  Board after_each_other;
  after_each_other.put(k_def, log);
  {
    BoardRun first(after_each_other.path(), {"JOHN", "SMITH"});
    ASSERT_TRUE(first.exited_with_0());
  }
  {
    BoardRun second(after_each_other.path(), {"MARY", "JONES"});
    ASSERT_TRUE(second.exited_with_0());
  }
  const Folder expected = after_each_other.files();
  ASSERT_EQ(expected.size(), 2u);

  Board at_once;
  at_once.put(k_def, log);
  // The first run's messages go to a pipe that nobody reads yet: once it is full the run is
  // held in its purge pass, with part of the kept lines in its work file.
  BoardRun first(at_once.path(), {"JOHN", "SMITH"},
                 {Stream::dev_null, Stream::dev_null, Stream::pipe});
  const fs::path work = at_once.path() / k_work;
  ASSERT_TRUE(eventually([&] {
    std::error_code error;
    return fs::file_size(work, error) > 0 && !error;
  })) << "the first run's work file never got data";
  ::kill(first.pid(), SIGSTOP);
  ASSERT_TRUE(eventually([&] { return all_threads_stopped(first.pid()); }));
  const auto work_size = fs::file_size(work);

  BoardRun second(at_once.path(), {"MARY", "JONES"},
                  {Stream::dev_null, Stream::dev_null, Stream::file});
  // The second has the folder open for its lock; it must go no further while the first holds
  // the lock, whatever time it is given.
  ASSERT_TRUE(eventually([&] { return has_open(second.pid(), at_once.path()); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(state_of(second.pid()), 'Z') << "the second run ended while the first held the lock";
  EXPECT_FALSE(has_open(second.pid(), at_once.path() / k_def)) << "the second opened the log";
  EXPECT_EQ(second.stderr_text(), "") << "the second run showed something";
  EXPECT_EQ(fs::file_size(work), work_size) << "the first run's work file was touched";

  ::kill(first.pid(), SIGCONT);
  first.drain();
  EXPECT_TRUE(first.exited_with_0());
  EXPECT_TRUE(second.exited_with_0());
  EXPECT_EQ(at_once.files(), expected);
  EXPECT_NE(second.stderr_text().find(" Found....: MARY JONES"), std::string::npos);
}

// Ctrl+C typed while a run waits for another ends it at once, while the other still holds the
// lock: nothing shown, nothing changed, the terminal as it was.
TEST(LiveBoard, CtrlCEndsAWaitingRunAtOnceWithNothingChanged) {
  const std::string log = mixed_log(90'000);
  std::optional<BoardRun> first;
  fs::path board;
  std::size_t work_size = 0;
  Launch launch = in_board({"MARY", "JONES"}, {{k_def, Entry::file(log)}});
  launch.prepare = [&](const fs::path& folder) {
    board = fs::canonical(folder);
    first.emplace(board, std::vector<std::string>{"JOHN", "SMITH"},
                  std::array<Stream, 3>{Stream::dev_null, Stream::dev_null, Stream::pipe});
    std::error_code error;
    ASSERT_TRUE(eventually([&] { return fs::file_size(board / k_work, error) > 0 && !error; }));
    ::kill(first->pid(), SIGSTOP);
    ASSERT_TRUE(eventually([&] { return all_threads_stopped(first->pid()); }));
    work_size = fs::file_size(board / k_work);
  };
  // Typed on the terminal, as the operator would, before the run says that it waits; the run
  // it waits for stays stopped meanwhile.
  launch.typing = TimedTyping{"\x03", {300, ""}};
  const Result result = run_program(launch);
  ASSERT_TRUE(first.has_value());

  // As an interrupted command, so that a shell's loop stops there.
  EXPECT_EQ(result.term_signal, SIGINT);
  // Only the terminal's own echo of the key: the waiting run sent nothing.
  EXPECT_EQ(result.terminal_bytes.substr(0, 80), "^C") << "the waiting run drew on the screen";
  EXPECT_TRUE(result.echo_on());
  EXPECT_EQ(state_of(first->pid()), 'T') << "the run waited for went on meanwhile";
  EXPECT_EQ(result.file(k_def), log);
  EXPECT_EQ(result.file(k_work).value_or("").size(), work_size);
  EXPECT_EQ(result.folder.size(), 2u);
  // The board is gone with the scratch folder; the first run just has to end.
  ::kill(first->pid(), SIGCONT);
  first->drain();
  EXPECT_TRUE(first->exited_with_0());
}

// The board appends while the run is held in the work file's sync (strace holds every
// fdatasync for a second): the appended lines are purged on into the new log, and so is the
// rest of the line the board was still writing when the pass reached the end.
TEST(LiveBoard, LinesAppendedWhileTheRunEndsAreInTheNewLog) {
  Board board;
  const std::string head = upload(1, "MARY JONES") + upload(2, "JOHN SMITH");
  const std::string started = upload(3, "BOB");
  const std::size_t cut = 25;  // the board had written this much of its line
  board.put(k_def, head + started.substr(0, cut), 0640);
  board.put(k_bak, "previous\r\n");
  const std::string appended =
      upload(4, "JOHN SMITH") + upload(5, "MARY JONES") + by_script("MARY JONES");

  std::vector<std::string> strace = {"strace", "-f",
                                     "-o",     "/dev/null",
                                     "-e",     "trace=fdatasync",
                                     "-e",     "inject=fdatasync:delay_enter=1000000"};
  // The leak checker stops the world with ptrace, which a traced program cannot.
  if (k_sanitized) strace.insert(strace.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
  BoardRun run(board.path(), {"JOHN", "SMITH"}, {Stream::dev_null, Stream::dev_null, Stream::file},
               strace);
  pid_t program = -1;
  ASSERT_TRUE(eventually([&] {
    program = child_of(run.pid());
    return program > 0 && syscall_of(program) == SYS_fdatasync;
  })) << "the run never reached its sync (is strace installed?)";
  board.append(k_def, started.substr(cut) + appended);

  EXPECT_TRUE(run.exited_with_0()) << run.stderr_text();
  const std::string whole = head + started + appended;
  const Folder expected = {
      {k_def, Entry::file(upload(1, "MARY JONES") + started + upload(5, "MARY JONES") +
                              by_script("MARY JONES"),
                          0640)},
      {k_bak, Entry::file(whole, 0640)},
  };
  EXPECT_EQ(board.files(), expected);
  // One report for the line the pass read, one for the line appended during the sync.
  EXPECT_EQ(count_of(run.stderr_text(), " Found....: JOHN SMITH\n"), 2u) << run.stderr_text();
}

// An event script may start the run with standard descriptors closed: no file of the run takes
// their numbers, so no message ends up in the new log.
TEST(LiveBoard, ClosedStandardDescriptorsLeaveTheNewLogHoldingTheKeptLinesOnly) {
  const std::string log = upload(1, "MARY JONES") + upload(2, "JOHN") + upload(3, "BOB");
  const std::string kept = upload(1, "MARY JONES") + upload(3, "BOB");
  struct Case {
    const char* what;
    std::array<Stream, 3> streams;
  };
  const Case cases[] = {
      {"1 and 2 closed", {Stream::dev_null, Stream::closed, Stream::closed}},
      {"0 and 2 closed", {Stream::closed, Stream::dev_null, Stream::closed}},
      {"all three closed", {Stream::closed, Stream::closed, Stream::closed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.put(k_def, log);
    BoardRun run(board.path(), {"JOHN"}, c.streams);
    EXPECT_TRUE(run.exited_with_0());
    EXPECT_EQ(board.files(), (Folder{{k_def, Entry::file(kept)}, {k_bak, Entry::file(log)}}));
  }
}

// A board that writes its files in lower case finds them again after a run, and its next
// upload goes where the next run looks: nothing is lost over two runs.
TEST(LiveBoard, ALowerCaseBoardKeepsItsFilesOverTwoRuns) {
  Board board;
  const std::string log = upload(1, "MARY JONES") + upload(2, "JOHN") + upload(3, "BOB");
  board.put("uploadlg.def", log);
  {
    BoardRun run(board.path(), {"JOHN"});
    EXPECT_TRUE(run.exited_with_0());
  }
  const std::string first_kept = upload(1, "MARY JONES") + upload(3, "BOB");
  ASSERT_EQ(board.files(), (Folder{{"uploadlg.def", Entry::file(first_kept)},
                                   {"uploadlg.bak", Entry::file(log)}}));

  // The board logs an upload under its own spelling.
  board.append("uploadlg.def", upload(4, "JOHN") + upload(5, "PETE"));
  const std::string grown = first_kept + upload(4, "JOHN") + upload(5, "PETE");
  {
    BoardRun run(board.path(), {"JOHN"});
    EXPECT_TRUE(run.exited_with_0());
  }
  EXPECT_EQ(board.files(), (Folder{{"uploadlg.def", Entry::file(first_kept + upload(5, "PETE"))},
                                   {"uploadlg.bak", Entry::file(grown)}}));
}

// Lines written by a Linux script end in a lone LF: each is a line of its own, purged line by
// line, and the kept ones are written back as they were.
TEST(LiveBoard, LinesEndedByALoneLfArePurgedOneByOneAndKeepTheirLineEnds) {
  const std::string other = by_script("BOB");
  struct Step {
    std::string name;
    std::string log_after;
  };
  struct Case {
    const char* what;
    std::string log;
    std::vector<Step> runs;
  };
  const Case cases[] = {
      {"CR LF lines with LF lines appended",
       upload(1, "MARY") + upload(2, "JOHN") + by_script("JOHN") + by_script("MARY"),
       {{"JOHN", upload(1, "MARY") + by_script("MARY")}, {"MARY", ""}}},
      {"a log of LF lines, JOHN's first",
       by_script("JOHN") + by_script("MARY") + other,
       {{"JOHN", by_script("MARY") + other}, {"MARY", other}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.put(k_def, c.log);
    std::string before = c.log;
    for (const Step& step : c.runs) {
      SCOPED_TRACE(step.name);
      BoardRun run(board.path(), {step.name});
      EXPECT_TRUE(run.exited_with_0());
      EXPECT_EQ(board.files(),
                (Folder{{k_def, Entry::file(step.log_after)}, {k_bak, Entry::file(before)}}));
      before = step.log_after;
    }
  }
}

// One system call of a run: its name and its number among the calls of that name that the
// run's main thread made, counting from 1, as strace's injection counts them.
struct SystemCall {
  std::string name;
  int occurrence = 0;
};

// Where a held run stops: after the calls of this name that strace's count `when` picks
// ("3" the third, "1+" every one).
struct Hold {
  std::string name;
  std::string when;
  Hold(std::string name, std::string when) : name(std::move(name)), when(std::move(when)) {}
  Hold(const SystemCall& call) : name(call.name), when(std::to_string(call.occurrence)) {}
};

std::ostream& operator<<(std::ostream& out, const SystemCall& call) {
  return out << call.name << " #" << call.occurrence;
}

std::vector<std::string> strace_words(std::vector<std::string> words) {
  // The leak checker stops the world with ptrace, which a traced program cannot.
  if (k_sanitized) words.insert(words.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
  return words;
}

// The system calls the run's main thread made, in order, from a trace of a whole run (strace
// -f: each line starts with the process or thread number; the main thread's comes first).
std::vector<SystemCall> main_thread_calls(const fs::path& trace) {
  std::istringstream lines(read_file(trace));
  std::vector<SystemCall> calls;
  std::map<std::string, int> seen;
  std::string main_pid;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string pid;
    std::string call;
    words >> pid >> call;
    if (main_pid.empty()) main_pid = pid;
    if (pid != main_pid || call.starts_with("<...") || call.starts_with("+++") ||
        call.starts_with("---")) {
      continue;
    }
    const std::string name = call.substr(0, call.find('('));
    calls.push_back({name, ++seen[name]});
  }
  return calls;
}

// A run under strace that is stopped (SIGSTOP) right after the given calls of its main thread,
// each a call of another name; it is held there until go_on. Another thread making its own
// call of that name and number stops it too, earlier.
class HeldRun {
 public:
  // `refused` names calls that strace makes fail instead, with its injection syntax
  // ("renameat2:error=EINVAL:when=1").
  HeldRun(const Board& board, std::vector<std::string> args, const std::vector<Hold>& stops,
          const std::vector<std::string>& refused = {})
      : trace_(board.path().parent_path() / ("held." + std::to_string(++count_))),
        run_(board.path(), std::move(args), {Stream::dev_null, Stream::dev_null, Stream::file},
             wrapper(stops, refused, trace_)) {}
  // A program left stopped would outlive its tracer.
  ~HeldRun() {
    if (program_ > 0 && state_of(program_) != '?' && state_of(run_.pid()) != 'Z') {
      ::kill(program_, SIGKILL);
    }
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // Waits until the run is stopped once more, or has ended (false).
  bool next_stop() {
    const bool stopped_or_ended = eventually([&] {
      if (program_ < 0) program_ = program_in_trace();
      return stops_seen() > stops_ || state_of(run_.pid()) == 'Z' || state_of(run_.pid()) == '?';
    });
    EXPECT_TRUE(stopped_or_ended) << "the run neither stopped nor ended:\n" << read_file(trace_);
    if (stops_seen() <= stops_) return false;
    ++stops_;
    return true;
  }
  void go_on() { ::kill(program_, SIGCONT); }
  pid_t program() const { return program_; }
  BoardRun& run() { return run_; }

 private:
  static std::vector<std::string> wrapper(const std::vector<Hold>& stops,
                                          const std::vector<std::string>& refused,
                                          const fs::path& trace) {
    std::vector<std::string> words = {"strace", "-f", "-o", trace.string()};
    std::string traced = "trace=execve";
    for (const std::string& refusal : refused) {
      traced.append(",").append(refusal.substr(0, refusal.find(':')));
      words.insert(words.end(), {"-e", "inject=" + refusal});
    }
    for (const Hold& stop : stops) {
      traced.append(",").append(stop.name);
      words.insert(words.end(),
                   {"-e", "inject=" + stop.name + ":signal=SIGSTOP:when=" + stop.when});
    }
    words.insert(words.end(), {"-e", traced});
    return strace_words(words);
  }
  // The program's process number: the one that runs it (execve).
  pid_t program_in_trace() const {
    std::istringstream lines(read_file(trace_));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      pid_t pid = -1;
      std::string call;
      words >> pid >> call;
      if (call.starts_with("execve(") && line.find(ULPURGE_BINARY) != line.npos) return pid;
    }
    return -1;
  }
  // strace notes each stop of the main thread as it sees it.
  int stops_seen() const {
    if (program_ < 0) return 0;
    std::istringstream lines(read_file(trace_));
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      pid_t pid = -1;
      words >> pid;
      seen += pid == program_ && line.find("--- stopped by SIGSTOP ---") != line.npos;
    }
    return seen;
  }

  static inline int count_ = 0;
  fs::path trace_;
  BoardRun run_;
  pid_t program_ = -1;
  int stops_ = 0;
};

// What the board does to log an upload: its log opened by name (made when missing), the line
// appended, the file closed.
void log_by_name(const Board& board, std::string_view line) {
  const std::string path = (board.path() / k_def).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << "cannot open the log";
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ASSERT_EQ(::close(fd), 0);
}

bool log_name_exists(const Board& board) {
  struct stat st {};
  return ::lstat((board.path() / k_def).c_str(), &st) == 0;
}

// The calls of a traced run from the pass's last read of the log to the folder's last sync;
// none when the trace has no sync.
std::vector<SystemCall> end_of_run(const std::vector<SystemCall>& calls) {
  auto first = std::find_if(calls.begin(), calls.end(),
                            [](const SystemCall& c) { return c.name == "fdatasync"; });
  const auto last = std::find_if(calls.rbegin(), calls.rend(),
                                 [](const SystemCall& c) { return c.name == "fsync"; });
  if (first == calls.end() || last == calls.rend()) return {};
  while (first != calls.begin() && first->name != "pread64") --first;
  return {first, last.base()};
}

// The board logs `line` by name while the run is held at its first stop, where the log's name
// must stand for a file; the run then goes on to its end. Whether it was ever held there.
bool log_at_first_stop(HeldRun& held, const Board& board, std::string_view line) {
  bool logged = false;
  while (held.next_stop()) {
    if (!logged) {
      EXPECT_TRUE(log_name_exists(board)) << "the log's name stood empty";
      log_by_name(board, line);
      logged = true;
    }
    held.go_on();
  }
  return logged;
}

// The calls of a whole run of `args` in a board that `prepare` fills, with strace's `options`.
std::vector<SystemCall> traced_run(const std::function<void(const Board&)>& prepare,
                                   std::vector<std::string> args,
                                   const std::vector<std::string>& options = {}) {
  Board board;
  prepare(board);
  const fs::path trace = board.path().parent_path() / "reference.trace";
  std::vector<std::string> words = {"strace", "-f", "-o", trace.string()};
  words.insert(words.end(), options.begin(), options.end());
  BoardRun run(board.path(), std::move(args),
               {Stream::dev_null, Stream::dev_null, Stream::dev_null}, strace_words(words));
  EXPECT_TRUE(run.exited_with_0()) << "is strace installed?";
  return main_thread_calls(trace);
}

// The board logs an upload while the run is held after each system call it makes from the end
// of the purge pass to the folder's sync: the line is in the new log every time, and the log's
// name stands for a file at every one of those calls.
TEST(LiveBoard, AnUploadLoggedAtAnyCallOfTheEndIsInTheNewLog) {
  const std::string log = mixed_log(30);
  std::string kept;
  for (int i = 0; i < 30; ++i) {
    if (i % 3 != 0) kept += upload(i, i % 3 == 1 ? "MARY JONES" : "BOB");
  }
  const std::string logged = upload(99, "PETE");
  auto prepare = [&](const Board& board) {
    board.put(k_def, log);
    board.put(k_bak, "previous\r\n");
  };

  const std::vector<SystemCall> held_at = end_of_run(traced_run(prepare, {"JOHN", "SMITH"}));
  ASSERT_FALSE(held_at.empty()) << "no sync in the trace";
  for (const char* name : {"renameat", "renameat2"}) {
    ASSERT_TRUE(std::any_of(held_at.begin(), held_at.end(),
                            [name](const SystemCall& c) { return c.name == name; }))
        << name << " (the backup replaced, the names exchanged) is not among the calls held at";
  }

  for (const SystemCall& call : held_at) {
    SCOPED_TRACE(::testing::PrintToString(call));
    Board board;
    prepare(board);
    HeldRun held(board, {"JOHN", "SMITH"}, {call});
    const bool logged_once = log_at_first_stop(held, board, logged);
    // How often the threads wait for each other depends on their timing: a run may make fewer
    // futex calls than the traced one. Every other call is made every time.
    if (call.name != "futex") {
      EXPECT_TRUE(logged_once) << "the run was never held there";
    }
    EXPECT_TRUE(held.run().exited_with_0());
    const Folder left = board.files();
    ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
    EXPECT_EQ(left.at(k_def), Entry::file(kept + (logged_once ? logged : "")));
    // The old log holds the line too when it came before the log changed hands.
    const Entry backup = left.at(k_bak);
    EXPECT_TRUE(backup == Entry::file(log) || backup == Entry::file(log + logged))
        << ::testing::PrintToString(backup);
  }
}

// A board that holds its log open across a run writes on into the file that is the backup
// log after it: the next run puts those lines into the log, in order and purged, before it
// replaces that backup, and says that a board must open its log for each line.
TEST(LiveBoard, LinesABoardHoldingTheOldLogWroteAfterARunAreInTheLogAfterTheNext) {
  Board board;
  const std::string log = upload(1, "MARY JONES") + upload(2, "JOHN SMITH");
  board.put(k_def, log, 0640);
  const std::string path = (board.path() / k_def).string();
  const int held = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(held, 0);
  BoardRun first(board.path(), {"JOHN", "SMITH"},
                 {Stream::dev_null, Stream::dev_null, Stream::file});
  ASSERT_TRUE(first.exited_with_0());
  const std::string later = upload(3, "BOB") + upload(4, "JOHN SMITH") + upload(5, "ANN");
  ASSERT_EQ(::write(held, later.data(), later.size()), static_cast<ssize_t>(later.size()));
  ::close(held);
  log_by_name(board, upload(6, "PETE"));

  BoardRun next(board.path(), {"JOHN", "SMITH"},
                {Stream::dev_null, Stream::dev_null, Stream::file});
  EXPECT_TRUE(next.exited_with_0());
  EXPECT_EQ(board.files().at(k_def).bytes,
            upload(1, "MARY JONES") + upload(3, "BOB") + upload(5, "ANN") + upload(6, "PETE"));
  // The backup is the log as it was, the carried lines in their place.
  EXPECT_EQ(board.files().at(k_bak).bytes,
            upload(1, "MARY JONES") + upload(3, "BOB") + upload(5, "ANN") + upload(6, "PETE"));
  EXPECT_NE(next.stderr_text().find("a board must open its log for each line"), std::string::npos)
      << next.stderr_text();
  EXPECT_EQ(next.stderr_text().find("copy"), std::string::npos) << next.stderr_text();
}

// A run held at each system call from the pass's last read to the folder's last sync, on the
// real folder, with and without the exchange, and there killed, stopped and then killed, sent
// a signal that ends it (SIGTERM, SIGHUP, SIGUSR1: held while the log changes hands), or given
// a disk error or a full disk, on a file system with notes and on one without. Where it is held,
// the board logs an upload by name and, with the exchange, one more through a descriptor it opened
// before the run (that line reaches the old log, whichever name it has by then). Afterwards
// UPLOADLG.DEF exists and every line is under one of the two names; and after the next run every
// kept line and both uploads are in the log, once each, in order, none torn: nothing was left in
// the backup for that run to destroy.
enum class Cut { kill, stop_then_kill, terminate, hang_up, user_signal, disk_error, disk_full };

struct CutCase {
  bool exchange_refused;
  Cut cut;
  bool notes_refused = false;
};

const char* name_of(Cut cut) {
  static constexpr const char* k_names[] = {
      "Killed", "StoppedThenKilled", "Terminated", "HungUp", "UserSignal", "DiskError", "DiskFull"};
  return k_names[static_cast<int>(cut)];
}

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << name_of(c.cut) << (c.exchange_refused ? ", no exchange" : "")
       << (c.notes_refused ? ", no notes" : "");
}

class CutRun : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutRun, WhereverARunIsCutTheNextRunPutsEveryLineIntoTheLog) {
  const bool exchange_refused = GetParam().exchange_refused;
  const Cut cut = GetParam().cut;
  const bool notes_refused = GetParam().notes_refused;
  const bool by_error = cut == Cut::disk_error || cut == Cut::disk_full;
  const std::string log = mixed_log(9);
  std::vector<std::string> kept_lines;
  std::vector<std::string> all_lines;
  for (int i = 0; i < 9; ++i) {
    const std::string line = upload(i, i % 3 == 0   ? "JOHN SMITH"
                                       : i % 3 == 1 ? "MARY JONES"
                                                    : "BOB");
    all_lines.push_back(line);
    if (i % 3 != 0) kept_lines.push_back(line);
  }
  // Without the exchange a board that holds the old log open writes, once the work file has
  // the log's name, into a file that no name stands for: no program can keep that line.
  const bool held_open = !exchange_refused;
  const std::string through_held = upload(90, "HELD OPEN");
  const std::string by_name = upload(91, "PETE");
  auto prepare = [&](const Board& board) {
    board.put(k_def, log);
    board.put(k_bak, "previous\r\n");
  };
  // Calls a disk error or a full disk can meet.
  const std::set<std::string> file_calls = {
      "pread64",  "read",      "write",  "writev",    "pwrite64", "fdatasync", "fsync",
      "renameat", "renameat2", "openat", "ftruncate", "fchmod",   "fchown",    "fsetxattr"};
  const std::string no_exchange = "renameat2:error=EINVAL:when=1";
  std::vector<std::string> options;
  if (exchange_refused) options.insert(options.end(), {"-e", "inject=" + no_exchange});
  if (notes_refused) options.insert(options.end(), {"-e", "inject=" + k_no_notes});
  const std::vector<SystemCall> calls = end_of_run(traced_run(prepare, {"JOHN", "SMITH"}, options));
  ASSERT_FALSE(calls.empty()) << "no sync in the trace";
  int cuts = 0;
  for (auto call = calls.begin(); call != calls.end(); ++call) {
    // How often the threads wait for each other depends on their timing.
    if (call->name == "futex") continue;
    // strace takes one injection a call name.
    if (exchange_refused && call->name == "renameat2") continue;
    if (notes_refused && k_note_calls.contains(call->name)) continue;
    if (by_error && !file_calls.contains(call->name)) continue;
    SCOPED_TRACE(::testing::PrintToString(*call));
    ++cuts;
    Board board;
    prepare(board);
    const std::string path = (board.path() / k_def).string();
    const int held_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held_fd, 0);
    std::vector<std::string> refused;
    if (exchange_refused) refused.push_back(no_exchange);
    if (notes_refused) refused.push_back(k_no_notes);
    std::vector<Hold> stops;
    if (by_error) {
      refused.push_back(call->name + ":error=" + (cut == Cut::disk_error ? "EIO" : "ENOSPC") +
                        ":when=" + std::to_string(call->occurrence));
    } else {
      stops.emplace_back(*call);
    }
    bool logged = false;
    {
      HeldRun held(board, {"JOHN", "SMITH"}, stops, refused);
      if (!by_error && held.next_stop()) {
        if (held_open) {
          ASSERT_EQ(::write(held_fd, through_held.data(), through_held.size()),
                    static_cast<ssize_t>(through_held.size()));
        }
        log_by_name(board, by_name);
        logged = true;
        const int sig = cut == Cut::kill || cut == Cut::stop_then_kill ? SIGKILL
                        : cut == Cut::terminate                        ? SIGTERM
                        : cut == Cut::hang_up                          ? SIGHUP
                                                                       : SIGUSR1;
        if (cut == Cut::stop_then_kill) ::kill(held.program(), SIGSTOP);
        ::kill(held.program(), sig);
        held.go_on();
        while (held.next_stop()) held.go_on();
      }
      held.run().wait();
    }
    ::close(held_fd);
    const Folder left = board.files();
    ASSERT_TRUE(left.contains(k_def)) << ::testing::PrintToString(left);
    const std::string logs =
        left.at(k_def).bytes + "|" + (left.contains(k_bak) ? left.at(k_bak).bytes : "");
    for (const std::string& line : exchange_refused ? kept_lines : all_lines) {
      EXPECT_NE(logs.find(line), std::string::npos) << "a line is lost: " << logs;
    }

    BoardRun next(
        board.path(), {"JOHN", "SMITH"}, {Stream::dev_null, Stream::dev_null, Stream::file},
        notes_refused
            ? strace_words({"strace", "-f", "-o", "/dev/null", "-e", "inject=" + k_no_notes})
            : std::vector<std::string>{});
    EXPECT_TRUE(next.exited_with_0());
    EXPECT_EQ(next.stderr_text().find("error!"), std::string::npos) << next.stderr_text();
    std::string expected;
    for (const std::string& line : kept_lines) expected += line;
    if (logged && held_open) expected += through_held;
    if (logged) expected += by_name;
    // A copy that became the backup just before the work file failed to replace the log
    // leaves two logs of one size: the next run finds no new uploads and changes nothing.
    const bool no_new = next.stderr_text().find(k_no_new_uploads) != std::string::npos;
    EXPECT_EQ(board.files().at(k_def).bytes,
              no_new && by_error && exchange_refused ? log : expected)
        << "after the cut: " << logs << "\nthe next run said: " << next.stderr_text();
  }
  EXPECT_GT(cuts, 5) << "too few calls to cut the run at";
  // How many calls the run was cut at, for the report (--gtest_output).
  RecordProperty("calls_cut", cuts);
}

std::vector<CutCase> cut_cases() {
  std::vector<CutCase> cases;
  for (const bool no_notes : {false, true}) {
    for (const bool refused : {false, true}) {
      for (const Cut cut : {Cut::kill, Cut::stop_then_kill, Cut::terminate, Cut::hang_up,
                            Cut::user_signal, Cut::disk_error, Cut::disk_full}) {
        cases.push_back({refused, cut, no_notes});
      }
    }
  }
  return cases;
}

std::string cut_name(const ::testing::TestParamInfo<CutCase>& info) {
  return std::string(name_of(info.param.cut)) +
         (info.param.exchange_refused ? "WithoutExchange" : "WithExchange") +
         (info.param.notes_refused ? "NoNotes" : "");
}

INSTANTIATE_TEST_SUITE_P(EveryCall, CutRun, ::testing::ValuesIn(cut_cases()), cut_name);

// The board writes a line in two parts: the first reaches the old log just before the log
// changes hands, the second once the run waits for it. The new log gets the whole line once.
TEST(LiveBoard, ALineTheBoardWritesInTwoPartsAcrossTheHandoverIsWhole) {
  const std::string log = mixed_log(6);
  const std::string kept =
      upload(1, "MARY JONES") + upload(2, "BOB") + upload(4, "MARY JONES") + upload(5, "BOB");
  const std::string line = upload(77, "PETE");
  const std::vector<SystemCall> calls =
      traced_run([&](const Board& board) { board.put(k_def, log); }, {"JOHN", "SMITH"});
  const auto exchange = std::find_if(calls.begin(), calls.end(),
                                     [](const SystemCall& c) { return c.name == "renameat2"; });
  ASSERT_NE(exchange, calls.end());
  ASSERT_NE(exchange, calls.begin());
  // Held just before the exchange, and at the first tick it waits after it.
  std::vector<Hold> stops = {*(exchange - 1)};
  int sleeps = 0;
  for (auto at = calls.begin(); at != exchange; ++at) sleeps += at->name == "clock_nanosleep";
  stops.emplace_back("clock_nanosleep", std::to_string(sleeps + 1));
  ASSERT_NE(stops[0].name, "clock_nanosleep");

  Board board;
  board.put(k_def, log);
  HeldRun held(board, {"JOHN", "SMITH"}, stops);
  ASSERT_TRUE(held.next_stop());
  const std::string path = (board.path() / k_def).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, line.data(), 30), 30);
  held.go_on();
  ASSERT_TRUE(held.next_stop()) << "the run did not wait for the rest of the line";
  ASSERT_EQ(::write(fd, line.data() + 30, line.size() - 30),
            static_cast<ssize_t>(line.size() - 30));
  ::close(fd);
  held.go_on();
  while (held.next_stop()) held.go_on();
  EXPECT_TRUE(held.run().exited_with_0());
  EXPECT_EQ(board.files(),
            (Folder{{k_def, Entry::file(kept + line)}, {k_bak, Entry::file(log + line)}}));
}

// A board that logs an upload at every sync of the run, on and on: the run syncs the work
// file's data twice, and what the board logs after the growth rounds reaches the new log too,
// through the old log or by its name.
TEST(LiveBoard, UploadsLoggedAtEverySyncAreAllInTheNewLog) {
  const std::string log = mixed_log(3);
  Board board;
  board.put(k_def, log);
  HeldRun held(board, {"JOHN", "SMITH"}, {{"fdatasync", "1+"}});
  std::string logged;
  int syncs = 0;
  while (held.next_stop()) {
    const std::string line = upload(100 + ++syncs, "MARY JONES");
    log_by_name(board, line);
    logged += line;
    held.go_on();
  }
  EXPECT_TRUE(held.run().exited_with_0());
  // The work file's data is synced twice, whatever the board does: at the end of the pass
  // and after the growth rounds.
  EXPECT_EQ(syncs, 2);
  const Folder left = board.files();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left.at(k_def), Entry::file(upload(1, "MARY JONES") + upload(2, "BOB") + logged));
  // The old log holds what came before it changed hands.
  const std::string backup = left.at(k_bak).bytes;
  EXPECT_TRUE(backup.starts_with(log) && logged.starts_with(backup.substr(log.size())));
}

// Where the file system cannot exchange two names, the work file replaces the log in one
// rename and the old log is copied into the backup: the board logs an upload while the run is
// held after each call from the refused exchange to the end. The log's name stands for a file
// at every one of them, the upload is in the new log every time, and the run ends as a
// completed one.
TEST(LiveBoard, WithoutTheExchangeAnUploadLoggedAtAnyCallIsInTheNewLog) {
  const std::string log = mixed_log(6);
  const std::string kept =
      upload(1, "MARY JONES") + upload(2, "BOB") + upload(4, "MARY JONES") + upload(5, "BOB");
  const std::string logged = upload(99, "PETE");
  auto prepare = [&](const Board& board) {
    board.put(k_def, log);
    board.put(k_bak, "previous\r\n");
  };
  const std::string no_exchange = "renameat2:error=EINVAL:when=1";
  const auto calls = traced_run(prepare, {"JOHN", "SMITH"}, {"-e", "inject=" + no_exchange});
  const auto refused = std::find_if(calls.begin(), calls.end(),
                                    [](const SystemCall& c) { return c.name == "renameat2"; });
  ASSERT_NE(refused, calls.end()) << "no exchange tried";
  ASSERT_EQ(
      std::count_if(refused, calls.end(), [](const SystemCall& c) { return c.name == "renameat"; }),
      2)
      << "not the log replaced and the copy made the backup";

  for (auto call = refused; call != calls.end(); ++call) {
    if (call->name == "futex" || call->name == "exit_group") continue;
    // strace takes one injection a call name: the refused exchange has renameat2's.
    if (call->name == "renameat2") continue;
    SCOPED_TRACE(::testing::PrintToString(*call));
    Board board;
    prepare(board);
    HeldRun held(board, {"JOHN", "SMITH"}, {*call}, {no_exchange});
    const bool logged_once = log_at_first_stop(held, board, logged);
    EXPECT_TRUE(logged_once) << "the run was never held there";
    EXPECT_TRUE(held.run().exited_with_0());
    EXPECT_EQ(held.run().stderr_text().find("error!"), std::string::npos);
    const Folder left = board.files();
    ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
    EXPECT_EQ(left.at(k_def).bytes, kept + logged);
    const std::string backup = left.at(k_bak).bytes;
    EXPECT_TRUE(backup == log || backup == log + logged) << backup;
  }
}

// SIGTERM while the log changes hands waits until the rotation is whole: the run then ends,
// and the board's files are those of a finished rotation.
TEST(LiveBoard, ATerminationWhileTheLogChangesHandsComesAfterTheRotation) {
  const std::string log = mixed_log(6);
  const std::string kept =
      upload(1, "MARY JONES") + upload(2, "BOB") + upload(4, "MARY JONES") + upload(5, "BOB");
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Board board;
    board.put(k_def, log);
    board.put(k_bak, "previous\r\n");
    HeldRun held(board, {"JOHN", "SMITH"}, {{"renameat2", "1"}});
    ASSERT_TRUE(held.next_stop());
    ::kill(held.program(), sig);
    held.go_on();
    while (held.next_stop()) held.go_on();
    held.run().wait();
    EXPECT_EQ(board.files(), (Folder{{k_def, Entry::file(kept)}, {k_bak, Entry::file(log)}}));
  }
}

// A sysop who is not root, in the board's group, runs the purge on a log that the board's
// user owns: the new log could not be given to the board's user, so unless everyone may write
// it the run stops before any change ("error!"), rather than leave a log the board cannot write.
TEST(LiveBoard, ASysopWhoIsNotRootNeverTakesTheLogFromTheBoardsUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two other users needs root";
  constexpr uid_t k_board_user = 64'001;
  constexpr gid_t k_board_group = 64'001;
  const Identity sysop = {64'002, 64'002, {64'002, k_board_group}};
  const std::string log = mixed_log(6);
  const std::string kept =
      upload(1, "MARY JONES") + upload(2, "BOB") + upload(4, "MARY JONES") + upload(5, "BOB");
  struct Case {
    mode_t log_mode;
    bool rotated;
  };
  for (const Case c : {Case{0644, false}, Case{0664, false}, Case{0666, true}}) {
    SCOPED_TRACE(c.log_mode);
    Board board;
    board.put(k_def, log, c.log_mode);
    board.put(k_bak, "previous\r\n");
    for (const char* name : {k_def.data(), k_bak.data()}) {
      ASSERT_EQ(::chown((board.path() / name).c_str(), k_board_user, k_board_group), 0);
    }
    ASSERT_EQ(::chown(board.path().c_str(), k_board_user, k_board_group), 0);
    ASSERT_EQ(::chmod(board.path().c_str(), 02775), 0);
    ASSERT_EQ(::chmod(board.path().parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((board.path() / k_def).c_str(), c.log_mode), 0);

    BoardRun run(board.path(), {"JOHN", "SMITH"},
                 {Stream::dev_null, Stream::dev_null, Stream::file}, {}, sysop);
    EXPECT_TRUE(run.exited_with_0());
    const std::string shown = run.stderr_text();
    EXPECT_EQ(shown.find("error!") == std::string::npos, c.rotated) << shown;
    const Folder left = board.files();
    struct stat st {};
    ASSERT_EQ(::stat((board.path() / k_def).c_str(), &st), 0);
    if (c.rotated) {
      EXPECT_EQ(left.at(k_def), Entry::file(kept, c.log_mode));
      EXPECT_EQ(left.at(k_bak), Entry::file(log, c.log_mode));
    } else {
      EXPECT_EQ(left.at(k_def), Entry::file(log, c.log_mode));
      EXPECT_EQ(left.at(k_bak), Entry::file("previous\r\n"));
      EXPECT_EQ(st.st_uid, k_board_user);
    }
  }
}

// A log that root owns, purged by a sysop who is not root: the new log cannot be given to root,
// but root writes any file, so the run completes and the board (running as root) goes on.
TEST(LiveBoard, ASysopWhoIsNotRootRotatesALogThatRootOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "a log of root's needs root";
  const Identity sysop = {64'002, 64'002, {64'002}};
  const std::string log = mixed_log(6);
  const std::string kept =
      upload(1, "MARY JONES") + upload(2, "BOB") + upload(4, "MARY JONES") + upload(5, "BOB");
  Board board;
  board.put(k_def, log, 0644);
  ASSERT_EQ(::chown(board.path().c_str(), sysop.user, sysop.group), 0);
  ASSERT_EQ(::chmod(board.path().parent_path().c_str(), 0755), 0);

  BoardRun run(board.path(), {"JOHN", "SMITH"}, {Stream::dev_null, Stream::dev_null, Stream::file},
               {}, sysop);
  EXPECT_TRUE(run.exited_with_0());
  EXPECT_EQ(run.stderr_text().find("error!"), std::string::npos) << run.stderr_text();
  // The sysop may not give root's file a note: the rotation's record is in the record file,
  // the sysop's own.
  Folder left = board.files();
  ASSERT_TRUE(left.contains(k_record_file)) << ::testing::PrintToString(left);
  EXPECT_TRUE(left.at(k_record_file).bytes.starts_with("ulpurge-records 1\n"));
  EXPECT_EQ(left.at(k_record_file).mode, 0600u);
  left.erase(k_record_file);
  EXPECT_EQ(left, (Folder{{k_def, Entry::file(kept)}, {k_bak, Entry::file(log)}}));
}

// A run may have two threads of its own at once: the work file's writer, and the tone's player
// for a name with a bell. Where the user may have no more than two processes and threads, the
// start-up check refuses the run before anything is touched, rather than the run failing in
// the middle of its purge.
TEST(LiveBoard, TheStartUpCheckCoversEveryThreadARunMayStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: no writer";
  // A user of this test's own: the limit counts every process of the user, and copies of the
  // test may run at once.
  const auto user = static_cast<uid_t>(70'000 + ::getpid() % 20'000);
  const Identity sysop = {user, user, {user}, 2};
  std::string line = "03-14-94 BELL.ZIP";
  line.resize(19, ' ');
  line += "A\aB  with a bell\r\n";
  const std::string log = upload(1, "MARY JONES") + line;
  Board board;
  board.put(k_def, log);
  ASSERT_EQ(::chown(board.path().c_str(), sysop.user, sysop.group), 0);
  ASSERT_EQ(::chmod(board.path().parent_path().c_str(), 0755), 0);
  BoardRun run(board.path(), {"A\aB"}, {Stream::dev_null, Stream::file, Stream::dev_null}, {},
               sysop);
  EXPECT_TRUE(run.exited_with_0());
  EXPECT_EQ(run.stderr_text(), "Program too big");  // standard output, here
  EXPECT_EQ(board.files(), (Folder{{k_def, Entry::file(log)}}));
}

// The board's user puts a symbolic link named UPLOADLG.DEF to a file only root may read, and
// root runs the purge: the link is refused before anything is read, as a missing log, and no
// work file is left holding that file's lines.
TEST(LiveBoard, ALinkedLogIsRefusedBeforeItIsRead) {
  Board board;
  const fs::path secret = board.path().parent_path() / "secret";
  const std::string lines = mixed_log(6);
  write_file(secret, lines, 0600);
  fs::create_symlink(secret, board.path() / k_def);
  BoardRun run(board.path(), {"JOHN", "SMITH"}, {Stream::dev_null, Stream::dev_null, Stream::file});
  EXPECT_TRUE(run.exited_with_0());
  EXPECT_NE(run.stderr_text().find("No UPLOADLG.DEF File Found"), std::string::npos)
      << run.stderr_text();
  EXPECT_NE(run.stderr_text().find("ulpurge: cannot open the upload log UPLOADLG.DEF: it is a "
                                   "symbolic link, which the run does not follow"),
            std::string::npos)
      << run.stderr_text();
  EXPECT_EQ(board.files(), (Folder{{k_def, Entry::symlink(secret.string())}}));
  EXPECT_EQ(read_file(secret), lines);
}

// Where the folder cannot be locked, two runs meet at the work file: the one that comes second
// finds it locked by the first and ends in "error!" without cutting it, and the first goes on
// to a normal end.
TEST(LiveBoard, WithoutTheFoldersLockASecondRunLeavesTheFirstsWorkFileAlone) {
  const std::string log = mixed_log(600);
  std::string kept;
  for (int i = 0; i < 600; ++i) {
    if (i % 3 != 0) kept += upload(i, i % 3 == 1 ? "MARY JONES" : "BOB");
  }
  const std::string no_lock = "flock:error=ENOLCK";
  Board board;
  board.put(k_def, log);
  HeldRun first(board, {"JOHN", "SMITH"}, {{"fdatasync", "1"}}, {no_lock});
  ASSERT_TRUE(first.next_stop());
  const std::string work_before = read_file(board.path() / k_work);
  ASSERT_EQ(work_before, kept);

  {
    BoardRun second(board.path(), {"MARY", "JONES"},
                    {Stream::dev_null, Stream::dev_null, Stream::file},
                    strace_words({"strace", "-f", "-o", "/dev/null", "-e", "trace=flock", "-e",
                                  "inject=" + no_lock}));
    EXPECT_TRUE(second.exited_with_0());
    EXPECT_NE(second.stderr_text().find("error!"), std::string::npos) << second.stderr_text();
  }
  EXPECT_EQ(board.files(), (Folder{{k_def, Entry::file(log)}, {k_work, Entry::file(kept)}}));

  first.go_on();
  while (first.next_stop()) first.go_on();
  EXPECT_TRUE(first.run().exited_with_0());
  EXPECT_EQ(first.run().stderr_text().find("error!"), std::string::npos);
  EXPECT_EQ(board.files(), (Folder{{k_def, Entry::file(kept)}, {k_bak, Entry::file(log)}}));
}

// A board that appends by seeking to its log's end and then writing (as DOS emulators do) has
// the old log open when the names change hands. Its line still reaches the new log when the
// write comes while the run takes the late lines; a write that comes after the run has read
// them for the last time goes into the old log, which is the backup by then: that is the risk
// of the microseconds after the exchange, shown here by holding the board that long.
TEST(LiveBoard, ASeekThenWriteAppenderAcrossTheExchange) {
  const std::string log = mixed_log(6);
  const std::string kept =
      upload(1, "MARY JONES") + upload(2, "BOB") + upload(4, "MARY JONES") + upload(5, "BOB");
  const std::string line = upload(55, "PETE");
  auto prepare = [&](const Board& board) { board.put(k_def, log); };
  const auto calls = traced_run(prepare, {"JOHN", "SMITH"});
  const auto exchange = std::find_if(calls.begin(), calls.end(),
                                     [](const SystemCall& c) { return c.name == "renameat2"; });
  ASSERT_TRUE(exchange != calls.end() && exchange != calls.begin());
  // The run's last read of the old log.
  const auto last_read = std::find_if(calls.rbegin(), calls.rend(),
                                      [](const SystemCall& c) { return c.name == "pread64"; });
  ASSERT_TRUE(last_read != calls.rend() && last_read.base() - 1 > exchange);
  ASSERT_NE((exchange - 1)->name, "pread64");
  struct Case {
    const char* label;
    SystemCall written_after;
    std::string new_log;
    std::string backup;
  };
  const Case cases[] = {
      {"written while the late lines are taken", *exchange, kept + line, log + line},
      {"written after their last read", *(last_read.base() - 1), kept, log + line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Board board;
    prepare(board);
    HeldRun held(board, {"JOHN", "SMITH"}, {*(exchange - 1), c.written_after});
    ASSERT_TRUE(held.next_stop());
    const std::string path = (board.path() / k_def).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    held.go_on();
    ASSERT_TRUE(held.next_stop());
    ASSERT_EQ(::pwrite(fd, line.data(), line.size(), end), static_cast<ssize_t>(line.size()));
    ::close(fd);
    held.go_on();
    while (held.next_stop()) held.go_on();
    EXPECT_TRUE(held.run().exited_with_0());
    EXPECT_EQ(board.files(),
              (Folder{{k_def, Entry::file(c.new_log)}, {k_bak, Entry::file(c.backup)}}));
  }
}

}  // namespace
}  // namespace ulpurge::e2e
