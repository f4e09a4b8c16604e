// Looking before removing: `ulpurge --dry-run NAME` lists exactly the lines that `ulpurge NAME`
// then removes, and leaves the board as it found it: every file's bytes, mode, owner and times,
// no lock, no byte to the terminal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "support/folder_contents.h"
#include "support/scratch_folder.h"

extern char** environ;

namespace ulpurge::e2e {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScratchFolder;
using test_support::write_file;

const std::string k_def(k_upload_log);
const std::string k_bak(k_backup_log);

// Generous: only a run that hangs or waits for a lock meets it.
constexpr std::chrono::seconds k_deadline{60};

struct Ended {
  int status = -1;  // the exit status, -1 when the program did not exit by itself
  std::string out;
  std::string err;
};

// The program with `args` started in `board`, with no terminal at all (a session of its own),
// standard output and standard error into files beside the board, and LC_ALL set to `locale`.
class Started {
 public:
  Started(const fs::path& board, const std::vector<std::string>& args, const std::string& locale)
      : out_(board.parent_path() / ("out." + std::to_string(++count_))),
        err_(board.parent_path() / ("err." + std::to_string(count_))) {
    std::vector<std::string> words = {ULPURGE_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env = {"LC_ALL=" + locale};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("LC_ALL=")) env.emplace_back(*entry);
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, board.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  ~Started() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // Whether the program has ended by now; nothing is waited for.
  bool ended() {
    int status = 0;
    if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }

  // Waits for the end (killing the program after the deadline, which fails the test).
  Ended wait() {
    const auto give_up = std::chrono::steady_clock::now() + k_deadline;
    while (pid_ > 0 && !ended()) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the program did not end and was killed";
        ::kill(pid_, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Ended result;
    if (status_ && WIFEXITED(*status_)) result.status = WEXITSTATUS(*status_);
    result.out = read_file(out_);
    result.err = read_file(err_);
    return result;
  }

 private:
  static inline int count_ = 0;
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

Ended run_in(const fs::path& board, const std::vector<std::string>& args,
             const std::string& locale) {
  return Started(board, args, locale).wait();
}

// What a run can change about an entry besides its bytes: nothing of this may move.
struct Stamp {
  std::string bytes;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
};

bool operator==(const Stamp& a, const Stamp& b) {
  const auto same = [](const timespec& x, const timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return a.bytes == b.bytes && a.mode == b.mode && a.owner == b.owner && a.group == b.group &&
         a.inode == b.inode && same(a.modified, b.modified) && same(a.changed, b.changed);
}

void PrintTo(const Stamp& stamp, std::ostream* out) {
  *out << "mode " << std::oct << stamp.mode << std::dec << ", owner " << stamp.owner << ":"
       << stamp.group << ", inode " << stamp.inode << ", modified " << stamp.modified.tv_sec << "."
       << stamp.modified.tv_nsec << ", changed " << stamp.changed.tv_sec << "."
       << stamp.changed.tv_nsec << ", " << stamp.bytes.size() << " bytes";
}

std::map<std::string, Stamp> stamps(const fs::path& board) {
  std::map<std::string, Stamp> all;
  for (const auto& entry : fs::directory_iterator(board)) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0) continue;
    all[entry.path().filename().string()] = {S_ISREG(status.st_mode) ? read_file(entry.path()) : "",
                                             status.st_mode,
                                             status.st_uid,
                                             status.st_gid,
                                             status.st_ino,
                                             status.st_mtim,
                                             status.st_ctim};
  }
  return all;
}

// The lines of a log, each with its line end, one string a line.
using Lines = std::vector<std::string>;

std::string joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

std::string without_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The log without the lines the preview listed, in order, each listed line taken once.
std::string without_listed(const Lines& lines, const std::string& listed) {
  std::string kept;
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::string shown = without_line_end(line) + "\n";
    if (listed.compare(at, shown.size(), shown) == 0) {
      at += shown.size();
    } else {
      kept += line;
    }
  }
  EXPECT_EQ(at, listed.size()) << "the preview listed a line the log does not hold in that order";
  return kept;
}

std::string upload(std::string_view name, std::string_view end = "\r\n") {
  return log_line(name, "  Fast modem utility") + std::string(end);
}

TEST(DryRun, ListsExactlyWhatTheRunThenRemovesAndChangesNothing) {
  const bool as_root = ::geteuid() == 0;
  const std::string too_long = log_line("JOHN", std::string(40'000, 'x')) + "\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after --dry-run, and for the run
    Lines lines = {};               // the upload log's data, line by line
    std::size_t listed = 0;         // how many lines the preview lists
    int status = 0;
    std::string err_part = "";      // what standard error says, when anything
    bool run_removes = true;        // whether the run then removes them; else it changes no log
    std::string after_marker = "";  // the upload log's bytes from a ^Z on
    std::string log_name = k_def;   // empty: no upload log
    // A folder in the upload log's place: what cannot be read even by root, whom no file's
    // mode keeps out.
    bool log_is_folder = false;
    std::optional<std::string> backup = std::nullopt;  // the backup log's bytes
    std::string locale = "C";
  };
  const std::string same_size(2 * upload("JOHN").size(), 'x');
  const std::vector<Case> cases = {
      {.what = "a board's CR LF log",
       .args = {"john"},
       .lines = {upload("JOHN SMITH"), upload("MARY"), upload("JOHNSON"), upload("john")},
       .listed = 2,
       .backup = "an older log\r\n"},
      {.what = "no line is the name's",
       .args = {"bob"},
       .lines = {upload("JOHN"), upload("MARY")},
       .status = 1},
      {.what = "a lower-case board",
       .args = {"mary"},
       .lines = {upload("MARY"), upload("JOHN"), upload("MARY")},
       .listed = 2,
       .log_name = "uploadlg.def"},
      {.what = "Unix line ends",
       .args = {"john", "smith"},
       .lines = {upload("JOHN SMITH", "\n"), upload("MARY", "\n"), upload("JOHN SMITHSON", "\n")},
       .listed = 2},
      {.what = "nothing after a ^Z",
       .args = {"john"},
       .lines = {upload("JOHN"), upload("MARY")},
       .listed = 1,
       .after_marker = "\x1A" + upload("JOHN")},
      {.what = "a code page 437 name typed in UTF-8",
       .args = {"m\u00fcller"},
       .lines = {upload("M\x9aLLER"), upload("MULLER"), upload("M\u00dcLLER")},
       .listed = 1,
       .locale = "C.UTF-8"},
      {.what = "the backup log has the same size",
       .args = {"john"},
       .lines = {upload("JOHN"), upload("MARY")},
       .listed = 1,
       .status = 1,
       .err_part = "a run would stop at the change check",
       .run_removes = false,
       .backup = same_size},
      {.what = "a long line",
       .args = {"john"},
       .lines = {upload("JOHN"), too_long, upload("JOHN")},
       .listed = 1,
       .status = 2,
       .err_part = "longer than 32,750 bytes: a run would stop there with nothing removed",
       .run_removes = false},
      {.what = "no upload log",
       .args = {"john"},
       .status = 2,
       .err_part = "ulpurge: cannot open the upload log UPLOADLG.DEF: No such file or directory\n",
       .run_removes = false,
       .log_name = "",
       .backup = "an older log\r\n"},
      {.what = "an upload log that cannot be read",
       .args = {"john"},
       .status = 2,
       .err_part = "ulpurge: cannot open the upload log UPLOADLG.DEF: it is not a plain file\n",
       .run_removes = false,
       .log_name = "",
       .log_is_folder = true},
      {.what = "a name too short",
       .args = {"j"},
       .lines = {upload("J")},
       .status = 2,
       .err_part = "ulpurge: the name must be two characters or more\n"
                   "Usage: ulpurge [-n|--dry-run] [--] NAME\n",
       .run_removes = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch("ulpurge-dry-run");
    const fs::path board = scratch.path() / "board";
    fs::create_directory(board);
    const std::string log = joined(c.lines) + c.after_marker;
    if (!c.log_name.empty()) write_file(board / c.log_name, log, 0640);
    if (c.log_is_folder) fs::create_directory(board / k_def);
    if (c.backup) write_file(board / k_bak, *c.backup, 0600);
    // Times and owners that any change would show.
    for (const auto& entry : fs::directory_iterator(board)) {
      const timespec long_ago[2] = {{946'684'800, 0}, {946'684'800, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), long_ago, 0), 0);
      if (as_root) {
        ASSERT_EQ(::chown(entry.path().c_str(), 4321, 4322), 0);
      }
    }
    const auto before = stamps(board);

    std::vector<std::string> preview_args = {"--dry-run"};
    preview_args.insert(preview_args.end(), c.args.begin(), c.args.end());
    const Ended preview = run_in(board, preview_args, c.locale);
    EXPECT_EQ(preview.status, c.status) << preview.err;
    std::size_t listed = 0;
    for (const char byte : preview.out) listed += byte == '\n';
    EXPECT_EQ(listed, c.listed) << preview.out;
    if (c.err_part.empty()) {
      EXPECT_EQ(preview.err, "");
    } else {
      EXPECT_NE(preview.err.find(c.err_part), std::string::npos) << preview.err;
    }
    // What a sysop reads says what failed in words, never by a fault's number.
    EXPECT_EQ(preview.err.find("fault"), std::string::npos) << preview.err;
    EXPECT_EQ(stamps(board), before);

    const Ended run = run_in(board, c.args, c.locale);
    EXPECT_EQ(run.status, 0);
    const fs::path log_path = board / (c.log_name.empty() ? k_def : c.log_name);
    const std::string new_log = fs::is_regular_file(log_path) ? read_file(log_path) : "";
    EXPECT_EQ(fs::is_directory(log_path), c.log_is_folder);
    if (c.run_removes) {
      EXPECT_EQ(new_log, without_listed(c.lines, preview.out));
      EXPECT_EQ(read_file(board / (c.log_name == k_def ? k_bak : "uploadlg.bak")), log);
    } else {
      EXPECT_EQ(new_log, log);
      EXPECT_EQ(fs::exists(board / k_bak), c.backup.has_value());
    }
  }
}

// A preview is a read: it goes on while another run holds the board's folder, and does not
// wait for it; the run that waits meanwhile goes on once the lock is free.
TEST(DryRun, RunsWhileAnotherRunHoldsTheFoldersLock) {
  const std::string john = upload("JOHN");
  const std::string mary = upload("MARY");
  int held = -1;
  std::optional<Started> waiting;
  Launch launch = in_board({"--dry-run", "john"}, {{k_def, Entry::file(mary + john)}});
  launch.prepare = [&](const fs::path& folder) {
    // The lock a run takes, held here as the run being waited for would hold it.
    held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    waiting.emplace(folder, std::vector<std::string>{"john"}, "C");
  };
  const Result result = run_program(launch);
  EXPECT_TRUE(result.exited_with(0));
  EXPECT_EQ(result.stdout_bytes, without_line_end(john) + "\n");
  EXPECT_EQ(result.terminal_bytes, "");
  EXPECT_EQ(result.folder, launch.folder) << "the waiting run went on, or the preview wrote";
  ASSERT_TRUE(waiting.has_value());
  EXPECT_FALSE(waiting->ended()) << "a run went on while the lock was held";
  ::close(held);
  // The scratch folder is gone with the harness's result; the waiting run finds no log now.
  EXPECT_EQ(waiting->wait().status, 0);
}

// Standard output a pipe: the exact bytes go down it, and the terminal gets none.
TEST(DryRun, IntoAPipeTheTerminalIsUntouched) {
  const std::string john = upload("JOHN", "\r\n");
  const std::string odd = log_line("JOHN", "\x1b[2J\x07\x9a") + "\r\n";
  Launch launch = in_board({"-c", "set -o pipefail; \"$0\" --dry-run john | cat", ULPURGE_BINARY},
                           {{k_def, Entry::file(john + upload("MARY") + odd)}});
  launch.program = "/bin/bash";
  launch.stderr_to = Stream::captured;
  const Result result = run_program(launch);
  EXPECT_TRUE(result.exited_with(0));
  EXPECT_EQ(result.stdout_bytes, without_line_end(john) + "\n" + without_line_end(odd) + "\n");
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_EQ(result.terminal_bytes, "") << "a byte reached the terminal";
  EXPECT_TRUE(result.echo_on());
  EXPECT_EQ(result.folder, launch.folder);
}

// On a terminal no byte of a line acts: the screen shows glyphs, or \xHH outside UTF-8.
TEST(DryRun, OnATerminalEveryByteIsShownAndNoneActs) {
  const std::string line = log_line("M\x9aLLER", " \x1b[2J\x07\x01");
  struct Case {
    const char* locale;
    std::string row;
  };
  const Case cases[] = {
      {"C.UTF-8", "03-14-94 GAME.ZIP  M\u00dcLLER \u2190[2J\u2022\u263a"},
      {"C", "03-14-94 GAME.ZIP  M\\x9ALLER \\x1B[2J\\x07\\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    Launch launch = in_board({"--dry-run", "m\x81ller"}, {{k_def, Entry::file(line + "\r\n")}});
    launch.stdout_to = Stream::terminal;
    launch.env = {{"LC_ALL", c.locale}};
    const Result result = run_program(launch);
    EXPECT_TRUE(result.exited_with(0));
    EXPECT_EQ(result.screen.row_text(1), c.row) << result.screen.dump();
    EXPECT_EQ(result.terminal_bytes.find('\x1b'), std::string::npos);
    EXPECT_EQ(result.terminal_bytes.find('\x07'), std::string::npos);
    EXPECT_EQ(result.folder, launch.folder);
  }
}

}  // namespace
}  // namespace ulpurge::e2e
