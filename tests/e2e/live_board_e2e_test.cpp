// A board in use: another run in the same folder, the board appending uploads while the run
// ends, an event script with closed descriptors, a board that writes its files in lower case,
// and lines written by Linux scripts. Each test checks every file the runs leave.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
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

// The program started in `board` with no terminal at all (a session of its own), as from cron
// or a board's event script, each standard descriptor as asked. Standard error may go to a file
// beside the board, or to a pipe that nobody reads until drain(): a run whose messages fill it
// is held there, in the middle of its purge pass.
class BoardRun {
 public:
  BoardRun(const fs::path& board, std::vector<std::string> args,
           std::array<Stream, 3> streams = {Stream::dev_null, Stream::dev_null, Stream::dev_null},
           std::vector<std::string> wrapper = {}) {
    stderr_path_ = board.parent_path() / ("stderr." + std::to_string(++count_));
    int ends[2] = {-1, -1};
    if (streams[2] == Stream::pipe && ::pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    std::vector<std::string> words = std::move(wrapper);
    words.push_back(ULPURGE_BINARY);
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
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (ends[1] >= 0) ::close(ends[1]);
    pipe_ = ends[0];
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
  // Typed on the terminal, as the operator would; the run it waits for stays stopped meanwhile.
  launch.typing = TimedTyping{"\x03", {1000, ""}};
  const Result result = run_program(launch);
  ASSERT_TRUE(first.has_value());

  EXPECT_TRUE(result.exited_with(0));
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

}  // namespace
}  // namespace ulpurge::e2e
