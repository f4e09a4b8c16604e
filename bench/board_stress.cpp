// A live board under ulpurge, counted as a sysop counts it: board models append numbered upload
// lines to UPLOADLG.DEF in a scratch board folder while `ulpurge JOHN SMITH` runs there with no
// terminal, and the run is followed by a second run (two more after a cut); then every line any
// board wrote is looked for in both logs after each run, before the next one, and at the end.
//
//   board_stress [--runs N] [--models LIST] [--start-lines N] [--jobs N] [--seed N]
//                [--label TEXT] ULPURGE FOLDER
//
// ULPURGE is the program to run (any build, or a stand-in that takes the name as its one
// argument); FOLDER a scratch folder on the file system to test, in which each model gets a board
// folder of its own, made and emptied trial after trial. --runs sets the trials of each model
// (default 200); --models a comma-separated subset of the models below (default all);
// --start-lines the lines of the log each trial starts from (default 3000); --jobs how many
// models run at once (default all of them, each in a process of its own); --seed makes the
// random cuts and pauses repeatable; --label names the file system in the report.
//
// The models, each board a writer process of its own, one line a millisecond unless told:
//   append      opens the log by name for each line (O_APPEND) and writes the line at once;
//   two-writes  the same, but each line in two writes 300 us apart;
//   seek-write  opens by name without O_APPEND, seeks to the end, writes;
//   seek-two    the same, but each line in two writes 300 us apart;
//   recreate    opens with O_CREAT | O_APPEND for each line, so it makes the log if it is missing;
//   held-open   opens the log once before a run (O_APPEND) and writes every line through it; it
//               opens the log again by name before each later run, as a board that restarts;
//   fast        append, but faster than a line a millisecond: a line every 200 us, every 50 us,
//               or as fast as the writer manages, in turn from trial to trial;
//   pause       append, but one line of each trial is written in two halves up to a second apart,
//               the first half just before the run or at a random instant of it;
//   two-boards  two append boards at once, each numbering its own lines;
//   dos         a DOS program's `>>`: opens the log by name, reads it to its end, writes its line
//               at that offset and closes it; the runs follow one another with no gap.
//
// The conditions, in turn from trial to trial: the first run is left alone, or cut by SIGKILL,
// SIGTERM, or SIGSTOP and then SIGKILL, at a random instant of its rotation (from its first
// rename to its end, or now and then anywhere in the run); and every run of a trial either may
// exchange names or finds RENAME_EXCHANGE refused with EINVAL and every call on extended
// attributes refused with ENOTSUP, as on a file system that has neither (exFAT or FAT through
// FUSE; a seccomp filter the harness puts on the run; the run must fall back to its other way
// and keep its record beside the logs).
//
// Every line has the sequence number in its file name and at its end, a size field made from it
// and a length of its own, so a partial, merged or overwritten line never passes for a whole one.
// One line in four is the target's. The counts, per trial:
//   lost          a line not the target's in neither file at the end; a target line that never
//                 was in a backup and is not in the log at the end;
//   torn          the lines of either file, at any look, that are not one whole line a board
//                 wrote (the unfinished last line of a file a board is still writing aside);
//   out of order  the fewest lines that must move for each board's lines in the log to be in
//                 order, at the worst look;
//   twice         lines more than once in the log, at the worst look;
//   after next    lines not the target's in the backup only before a run and still not in the
//                 log after it: a run must carry what an earlier run or the board left there;
//   uncounted     lines not the target's in the backup only after a run, written before it
//                 ended, that the run did not count on standard error (those a board wrote
//                 through a descriptor it held on a file that no longer had the log's name
//                 aside: no run can see them). A run's count is the first number of each of its
//                 standard-error lines that names the backup log, speaks of lines and says
//                 "only" or "until the next run"; a run that a cut ended is not asked;
// and beside them target kept (target lines in the log before a run and in it after, unless the
// change check stopped the run: " No New uploads to process! "), no log
// (a look that found no UPLOADLG.DEF), overcounted (a run that counted more lines in the backup
// only than there were), not completed (a run left alone that did not end with status 0 and no
// "error!", a cut run that ended otherwise than by the signal or with status 0, a board that
// failed), slow end (a run that SIGTERM reached and that took over two seconds to end), and,
// not faults, left (lines in the backup only after the trial's last run: the run after it
// carries them), unnamed (lines a board wrote into a file once no name pointed to it, and that
// no look ever found: no program can keep them), name missing (the times a board found no log
// by its name) and cuts landed. A file loses its name only where the run cannot exchange
// names, or where it carries lines an earlier run left in the backup: the backup it leaves is
// then a copy of the log as it was with those lines in it, and the log's file, which a board
// may hold, goes. So unnamed takes the held-open board's lines written after such a run took
// the file's name (its descriptor is held for good: whatever it writes after the run's last
// read is out of every program's reach), and the dos board's lines begun after such a run had
// ended, written through a descriptor it opened by the log's name before the run took that
// name; a dos line written while the run lives is the run's to find, and counts as lost.
// What a board writes into the old log before it loses its name, after the run's last read
// of it, is lost when the run is killed before it reads the file again: without the exchange
// and without hard links no program can prevent that, but nothing the harness sees tells that
// line from one a wrong program dropped, so it stays counted as lost.
// The program ends with status 1 when any fault is counted.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Seq = std::uint64_t;

constexpr const char* k_log = "UPLOADLG.DEF";
constexpr const char* k_backup = "UPLOADLG.BAK";
constexpr std::string_view k_target = "JOHN SMITH";
// None begins with the target's name, which a line needs at column 20 to be removed.
constexpr std::array<std::string_view, 5> k_other_names = {"MARY JONES", "JOHN SMYTH", "BOB",
                                                           "KARL HEINZ", "Sysop"};
// The second board of two numbers its lines from here on; the first from the start log's end.
constexpr Seq k_second_board = 5'000'000;
// Lines the boards write before the first run, between two runs and after the last one.
constexpr Seq k_lines_before = 20;
constexpr Seq k_lines_between = 10;
constexpr Seq k_lines_after = 20;
constexpr auto k_line_interval = std::chrono::microseconds(1000);
constexpr auto k_half_line_gap = std::chrono::microseconds(300);
constexpr auto k_longest_pause = std::chrono::milliseconds(1000);
// How long a stopped run stays stopped, at most, before it is killed.
constexpr auto k_longest_stop = std::chrono::milliseconds(30);
// Only a run that hangs meets it.
constexpr auto k_run_deadline = std::chrono::seconds(60);
// A run that SIGTERM reached ends within a second; this leaves room for a loaded machine.
constexpr auto k_end_after_term = std::chrono::seconds(2);
// How long the board's lines before, between and after runs are waited for.
constexpr auto k_board_deadline = std::chrono::seconds(3);
// Lines of a held descriptor written into a file that had lost the log's name, per trial.
constexpr std::size_t k_max_held_lines = 1 << 15;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// --- the lines --------------------------------------------------------------------------------

bool is_target(Seq seq) {
  return seq % 4 == 0;
}

// "U0001234.ZIP  8658 " (19 bytes), the name padded to 20, a description of 0 to 6 dots and
// " #0001234", CR LF, written into `out` (at least k_longest_line bytes); gives its length.
// The lengths differ from line to line, so that one line written over another shows as torn.
constexpr std::size_t k_longest_line = 19 + 20 + 6 + 9 + 2;
std::size_t format_line(Seq seq, char* out) {
  const auto digits = [](char* at, Seq value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  };
  char* at = out;
  *at++ = 'U';
  digits(at, seq, 7);
  at += 7;
  std::memcpy(at, ".ZIP  ", 6);
  at += 6;
  digits(at, seq * 37 % 10000, 4);
  at += 4;
  *at++ = ' ';
  const std::string_view name =
      is_target(seq) ? k_target : k_other_names[seq % k_other_names.size()];
  std::memcpy(at, name.data(), name.size());
  std::memset(at + name.size(), ' ', 20 - name.size());
  at += 20;
  std::memset(at, '.', seq % 7);
  at += seq % 7;
  std::memcpy(at, " #", 2);
  digits(at + 2, seq, 7);
  at += 9;
  std::memcpy(at, "\r\n", 2);
  return static_cast<std::size_t>(at + 2 - out);
}

std::string upload_line(Seq seq) {
  char line[k_longest_line];
  return std::string(line, format_line(seq, line));
}
// The models that write a line in two write the file information and the name, then the rest.
constexpr std::size_t k_first_half = 39;

// The sequence number of a line that is exactly one whole line a board wrote.
std::optional<Seq> whole_line(std::string_view text) {
  if (text.size() < 8 || text.size() > k_longest_line || text[0] != 'U') return std::nullopt;
  Seq seq = 0;
  for (std::size_t i = 1; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    seq = seq * 10 + static_cast<Seq>(text[i] - '0');
  }
  char line[k_longest_line];
  const std::size_t length = format_line(seq, line);
  if (seq == 0 || text != std::string_view(line, length)) return std::nullopt;
  return seq;
}

// A log file read back: its whole lines' numbers in file order and the text of the others.
struct ReadLog {
  bool exists = false;
  std::vector<Seq> lines;
  std::vector<std::string> torn;
  bool unfinished_end = false;  // a last line with no line end, not counted torn while live
};

// `live`: a board may still be writing, so a last line without its line end is not torn yet.
ReadLog read_log(const fs::path& path, bool live) {
  ReadLog log;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return log;
  log.exists = true;
  std::string text;
  struct stat about {};
  if (::fstat(fd, &about) == 0) text.reserve(static_cast<std::size_t>(about.st_size) + 4096);
  char block[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t found = text.find('\n', start);
    const std::size_t end = found == std::string::npos ? text.size() : found + 1;
    const std::string_view piece = std::string_view(text).substr(start, end - start);
    if (const auto seq = whole_line(piece)) {
      log.lines.push_back(*seq);
    } else if (found == std::string::npos && live) {
      log.unfinished_end = true;
    } else {
      log.torn.emplace_back(piece);
    }
    start = end;
  }
  return log;
}

// Both files at one look: the log first, so that a line a board appends meanwhile is in neither
// rather than in the backup only.
struct Look {
  ReadLog log;
  ReadLog backup;
};

Look look(const fs::path& board, bool live) {
  Look seen;
  seen.log = read_log(board / k_log, live);
  seen.backup = read_log(board / k_backup, live);
  return seen;
}

// --- the boards -------------------------------------------------------------------------------

[[noreturn]] void writer_failed(const char* what) {
  std::fprintf(stderr, "board_stress: the board's %s failed: %s\n", what, std::strerror(errno));
  ::_exit(1);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) writer_failed("write");
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
}

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Opens the log by name; nothing when its name is missing (the line waits for the next tick).
std::optional<Fd> open_log(int flags) {
  const int fd = ::open(k_log, flags | O_CLOEXEC, 0644);
  if (fd >= 0) return std::optional<Fd>(std::in_place, fd);
  if (errno != ENOENT) writer_failed("open");
  return std::nullopt;
}

enum class Way { append, two_writes, seek_write, seek_two, recreate, held_open, dos, pause };

struct Model {
  const char* name;
  Way way;
  int boards;         // writers at once
  bool varied_pace;   // faster than a line a millisecond, the pace changing from trial to trial
  bool back_to_back;  // the runs of a trial follow one another with no lines between them
  unsigned shards;    // processes its trials are shared among (the slow models have more)
};

constexpr std::array<Model, 10> k_models = {{
    {"append", Way::append, 1, false, false, 2},
    {"two-writes", Way::two_writes, 1, false, false, 2},
    {"seek-write", Way::seek_write, 1, false, false, 2},
    {"seek-two", Way::seek_two, 1, false, false, 2},
    {"recreate", Way::recreate, 1, false, false, 2},
    {"held-open", Way::held_open, 1, false, false, 2},
    {"fast", Way::append, 1, true, false, 4},
    {"pause", Way::pause, 1, false, false, 3},
    {"two-boards", Way::append, 2, false, false, 2},
    {"dos", Way::dos, 1, false, true, 2},
}};

constexpr std::array<std::chrono::microseconds, 3> k_fast_paces = {
    std::chrono::microseconds(200), std::chrono::microseconds(50), std::chrono::microseconds(0)};

// A list of line numbers in memory shared with the harness; one writer adds to it.
struct SeqList {
  std::atomic<std::size_t> count{0};
  Seq seq[k_max_held_lines];
  void add(Seq line) {
    const std::size_t at = count.load();
    if (at < k_max_held_lines) {
      seq[at] = line;
      count.store(at + 1);
    }
  }
  std::vector<Seq> copy() const {
    return std::vector<Seq>(seq, seq + std::min(count.load(), k_max_held_lines));
  }
};

// Shared with a writer process: what it has written so far, and what the harness asks of it.
struct WriterState {
  std::atomic<Seq> written{0};  // lines wholly written, counted after each line's last write
  std::atomic<std::uint64_t> name_missing{0};
  std::atomic<bool> stop{false};
  // The held-open board opens the log again by name when `reopen` passes `reopened`.
  std::atomic<std::uint32_t> reopen{0};
  std::atomic<std::uint32_t> reopened{0};
  // The pause model: from this instant (steady clock, ns; 0 for none) its next line is written
  // in two halves `pause_ns` apart; `half_written` once the first half is in.
  std::atomic<std::int64_t> pause_at{0};
  std::atomic<std::int64_t> pause_ns{0};
  std::atomic<bool> half_written{false};
  // Lines the held-open board wrote through its descriptor once the file it holds no longer had
  // the log's name (`elsewhere`), or no name at all (`unnamed`), as it stood after the write;
  // the dos board's lines that went into a file with no name (`unnamed`).
  SeqList elsewhere;
  SeqList unnamed;
};
static_assert(std::atomic<Seq>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The file information and the name, then the rest after `gap`.
void write_in_two(int fd, std::string_view line, std::chrono::nanoseconds gap, WriterState* state) {
  write_all(fd, line.substr(0, k_first_half));
  if (state != nullptr) state->half_written.store(true);
  std::this_thread::sleep_for(gap);
  write_all(fd, line.substr(k_first_half));
}

// Opens without O_APPEND and seeks to the end, as a DOS program appends: the writes then go
// where the end was, whatever was appended since.
std::optional<Fd> open_at_end() {
  auto log = open_log(O_WRONLY);
  if (log && ::lseek(log->get(), 0, SEEK_END) < 0) writer_failed("seek");
  return log;
}

// DOS's `>>`: the end is found by reading the file to it, and the line goes where the reading
// stopped. A line that went into a file with no name (opened by the log's name just before
// the run gave that name to the new log) is recorded, as the held-open board's are.
bool dos_append(Seq seq, const std::string& line, WriterState& state) {
  const auto log = open_log(O_RDWR);
  if (!log) return false;
  static char block[1 << 16];
  for (;;) {
    const ssize_t got = ::read(log->get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) writer_failed("read");
    if (got == 0) break;
  }
  write_all(log->get(), line);
  struct stat mine {};
  if (::fstat(log->get(), &mine) != 0) writer_failed("fstat");
  if (mine.st_nlink == 0) state.unnamed.add(seq);
  return true;
}

// The held-open board's line. A line that went into a file that no longer has the log's name is
// recorded, since no run can see it coming; and one that went into a file with no name at all.
// Both are judged after the write, so that a line the rename overtook is never held against
// the run.
void held_write(int held, Seq seq, const std::string& line, WriterState& state) {
  write_all(held, line);
  struct stat mine {};
  struct stat named {};
  if (::fstat(held, &mine) != 0) writer_failed("fstat");
  if (mine.st_nlink == 0) state.unnamed.add(seq);
  if (::stat(k_log, &named) != 0 || named.st_ino != mine.st_ino || named.st_dev != mine.st_dev) {
    state.elsewhere.add(seq);
  }
}

// Writes the line through `log`, whole or in two; false when the log's name was missing.
bool put(const std::optional<Fd>& log, std::string_view line, bool in_two) {
  if (!log) return false;
  if (in_two) {
    write_in_two(log->get(), line, k_half_line_gap, nullptr);
  } else {
    write_all(log->get(), line);
  }
  return true;
}

// Writes one line of the model's kind; false when the log's name was missing.
bool write_line(Way way, Seq seq, Fd& held, WriterState& state) {
  const std::string line = upload_line(seq);
  switch (way) {
    case Way::append:
      return put(open_log(O_WRONLY | O_APPEND), line, false);
    case Way::two_writes:
      return put(open_log(O_WRONLY | O_APPEND), line, true);
    case Way::seek_write:
      return put(open_at_end(), line, false);
    case Way::seek_two:
      return put(open_at_end(), line, true);
    case Way::recreate:
      return put(open_log(O_WRONLY | O_CREAT | O_APPEND), line, false);
    case Way::held_open:
      if (state.reopen.load() != state.reopened.load()) {
        auto log = open_log(O_WRONLY | O_APPEND);
        if (!log) return false;
        held = std::move(*log);
        state.reopened.store(state.reopen.load());
      }
      held_write(held.get(), seq, line, state);
      return true;
    case Way::dos:
      return dos_append(seq, line, state);
    case Way::pause: {
      const std::int64_t at = state.pause_at.load();
      if (at == 0 || now_ns() < at) return put(open_log(O_WRONLY | O_APPEND), line, false);
      const auto log = open_log(O_WRONLY | O_APPEND);
      if (!log) return false;
      write_in_two(log->get(), line, std::chrono::nanoseconds(state.pause_ns.load()), &state);
      state.pause_at.store(0);
      return true;
    }
  }
  return false;
}

// Writes a line every `interval` (none: as fast as it can), numbered from `first`, until told
// to stop (never mid-line).
[[noreturn]] void writer_main(Way way, WriterState& state, Seq first,
                              std::chrono::microseconds interval) {
  Fd held;
  if (way == Way::held_open) {
    auto log = open_log(O_WRONLY | O_APPEND);
    if (!log) writer_failed("open");
    held = std::move(*log);
  }
  Seq seq = first;
  auto next = Clock::now();
  while (!state.stop.load()) {
    if (write_line(way, seq, held, state)) {
      ++seq;
      state.written.fetch_add(1);
    } else {
      state.name_missing.fetch_add(1);
    }
    if (interval.count() == 0) continue;
    // The board keeps its pace; it does not catch up in a burst after a stall.
    next = std::max(next + interval, Clock::now());
    std::this_thread::sleep_until(next);
  }
  ::_exit(0);
}

class Writer {
 public:
  Writer(Way way, const fs::path& board, Seq first, std::chrono::microseconds interval)
      : first_(first) {
    void* shared = ::mmap(nullptr, sizeof(WriterState), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::runtime_error("mmap failed");
    state_ = new (shared) WriterState;
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      if (::chdir(board.c_str()) != 0) writer_failed("chdir");
      writer_main(way, *state_, first, interval);
    }
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    if (pid_ > 0) stop();
    ::munmap(state_, sizeof(WriterState));
  }

  WriterState& state() const { return *state_; }
  Seq written() const { return state_->written.load(); }
  // The number of the last line wholly written (first - 1 for none).
  Seq last() const { return first_ + written() - 1; }
  // Waits until the writer has written `lines`, or for a while when it cannot write them (a
  // log left without its name, for a model that does not make one).
  void wait_for(Seq lines) const {
    const auto give_up = Clock::now() + k_board_deadline;
    while (written() < lines && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // The held-open board: opens the log by name again before its next line.
  void reopen() const {
    const std::uint32_t asked = state_->reopen.fetch_add(1) + 1;
    const auto give_up = Clock::now() + k_board_deadline;
    while (state_->reopened.load() != asked && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Stops the writer after its current line; true when it ended well.
  bool stop() {
    state_->stop.store(true);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  WriterState* state_ = nullptr;
  Seq first_;
  pid_t pid_ = -1;
};

// --- the run ----------------------------------------------------------------------------------

enum class Cut { none, kill, term, stop_kill };
constexpr std::array<const char*, 4> k_cut_names = {"", "SIGKILL", "SIGTERM", "stop, kill"};

struct CutPlan {
  Cut cut = Cut::none;
  bool anywhere = false;  // an instant of the whole run rather than of the rotation
  double fraction = 0;    // where in that span
  std::chrono::microseconds stop_for{0};
};

struct RunEnd {
  int status = 0;  // as from waitpid
  bool timed_out = false;
  Clock::time_point started;
  Clock::time_point ended;
  std::optional<Clock::time_point> first_rename;  // the first name the run gave a file
  std::optional<Clock::time_point> cut_at;        // when the cut was sent
  bool cut_landed = false;                        // the run ended by the cut's signal
};

// Makes renameat2 with RENAME_EXCHANGE fail with EINVAL in this process and its children, as a
// file system without the exchange answers, and every call on extended attributes fail with
// ENOTSUP, as such a file system (exFAT or FAT through FUSE) keeps none: the run keeps its
// record without them. Every other call is let through. False when the filter cannot be set.
bool refuse_exchange() {
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  constexpr std::uint32_t exchange = 1U << 1;  // RENAME_EXCHANGE
  constexpr long k_attribute_calls[] = {SYS_setxattr,    SYS_lsetxattr,    SYS_fsetxattr,
                                        SYS_getxattr,    SYS_lgetxattr,    SYS_fgetxattr,
                                        SYS_listxattr,   SYS_llistxattr,   SYS_flistxattr,
                                        SYS_removexattr, SYS_lremovexattr, SYS_fremovexattr};
  constexpr auto attributes = static_cast<std::uint8_t>(std::size(k_attribute_calls));
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // Each attribute call jumps to the ENOTSUP answer, past the checks after it and the
  // exchange's five.
  for (std::uint8_t i = 0; i < attributes; ++i) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                              static_cast<std::uint32_t>(k_attribute_calls[i]),
                              static_cast<std::uint8_t>(attributes - 1 - i + 5), 0));
  }
  const std::vector<sock_filter> rest = {
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
      // The flags, the fifth argument; its low half on a little-endian machine.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, exchange, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOTSUP & SECCOMP_RET_DATA)),
  };
  filter.insert(filter.end(), rest.begin(), rest.end());
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#endif
}

// Runs `ulpurge JOHN SMITH` in the board folder with no terminal: a session of its own, standard
// input and output on /dev/null, standard error into `messages`; cut as planned. `rotation_ms`
// and `run_ms`: how long the rotation (from its first rename) and a whole run took of late.
RunEnd run_ulpurge(const std::string& ulpurge, const fs::path& board, const fs::path& messages,
                   bool no_exchange, const CutPlan& plan, double rotation_ms, double run_ms) {
  Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch.get() < 0 || ::inotify_add_watch(watch.get(), board.c_str(), IN_MOVED_TO) < 0) {
    throw std::runtime_error("inotify failed");
  }
  RunEnd end;
  end.started = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    const int err = ::open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0 || ::chdir(board.c_str()) != 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    // The run gets descriptors 0 to 2 and nothing else, whatever the harness was started with.
    ::close_range(3, ~0U, 0);
    if (no_exchange && !refuse_exchange()) ::_exit(125);
    const std::string name(k_target);
    ::execl(ulpurge.c_str(), ulpurge.c_str(), name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::optional<Clock::time_point> cut_due;
  if (plan.cut != Cut::none && plan.anywhere) {
    cut_due =
        end.started + std::chrono::microseconds(static_cast<long>(plan.fraction * run_ms * 1100));
  }
  for (;;) {
    const pid_t done = ::waitpid(pid, &end.status, WNOHANG);
    if (done == pid) break;
    auto now = Clock::now();
    if (now - end.started > k_run_deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &end.status, 0);
      end.timed_out = true;
      break;
    }
    if (cut_due && !end.cut_at && now >= *cut_due) {
      end.cut_at = now;
      if (plan.cut == Cut::kill) ::kill(pid, SIGKILL);
      if (plan.cut == Cut::term) ::kill(pid, SIGTERM);
      if (plan.cut == Cut::stop_kill) {
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(plan.stop_for);
        ::kill(pid, SIGKILL);
      }
      continue;
    }
    // Sleeps on the watch, so that the first rename is seen at once.
    Clock::duration wait = std::chrono::microseconds(200);
    if (cut_due && !end.cut_at) wait = std::min(wait, *cut_due - now);
    pollfd on{watch.get(), POLLIN, 0};
    const timespec timeout{
        0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count())};
    if (::ppoll(&on, 1, &timeout, nullptr) > 0) {
      alignas(inotify_event) char events[4096];
      while (::read(watch.get(), events, sizeof events) > 0) {
      }
      if (!end.first_rename) {
        end.first_rename = Clock::now();
        if (plan.cut != Cut::none && !plan.anywhere) {
          cut_due = *end.first_rename + std::chrono::microseconds(
                                            static_cast<long>(plan.fraction * rotation_ms * 1100));
        }
      }
    }
  }
  end.ended = Clock::now();
  const int sent = plan.cut == Cut::term ? SIGTERM : SIGKILL;
  end.cut_landed = end.cut_at && WIFSIGNALED(end.status) && WTERMSIG(end.status) == sent;
  return end;
}

std::string describe_status(const RunEnd& end) {
  if (end.timed_out) return "killed after 60 s";
  if (WIFSIGNALED(end.status)) return "ended by signal " + std::to_string(WTERMSIG(end.status));
  return "exit " + std::to_string(WEXITSTATUS(end.status));
}

// What a run said on standard error: its lines but its banner, " Found....: " lines and
// "WORKING", joined; and the lines it says stayed in the backup log only: the first number of
// each line that names the backup log, speaks of lines and says "only" or that they stay there
// "until the next run".
struct Said {
  std::string unusual;
  std::uint64_t left_in_backup = 0;
  bool error = false;
  // The change check stopped it: the log had the backup's size, which the board's lines can
  // also make so by chance after a run that removed few.
  bool unchanged = false;
};

Said what_it_said(const fs::path& messages) {
  std::ifstream in(messages);
  std::string line;
  Said said;
  while (std::getline(in, line)) {
    if (line.find("error!") != std::string::npos) said.error = true;
    if (line.find("No New uploads") != std::string::npos) said.unchanged = true;
    if (line.empty() || line.rfind(" Found....: ", 0) == 0 || line.rfind(" * ULPURGE", 0) == 0 ||
        line == "WORKING") {
      continue;
    }
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("uploadlg.bak") != std::string::npos &&
        lower.find("line") != std::string::npos &&
        (lower.find(" only") != std::string::npos ||
         lower.find("until the next run") != std::string::npos)) {
      const auto digit = line.find_first_of("0123456789");
      if (digit != std::string::npos)
        said.left_in_backup += std::strtoull(&line[digit], nullptr, 10);
    }
    if (!said.unusual.empty()) said.unusual += " | ";
    said.unusual += line;
  }
  if (said.unusual.size() > 240) said.unusual = said.unusual.substr(0, 240) + "...";
  return said;
}

// --- one trial --------------------------------------------------------------------------------

// The lines of a trial, numbered densely: the first board's (the start log's among them) from 1,
// then the second board's.
struct Lines {
  Seq last_first = 0;   // the first board's last line
  Seq last_second = 0;  // the second board's, k_second_board when it wrote none or there is none

  std::size_t size() const { return last_first + 1 + (last_second - k_second_board); }
  std::optional<std::size_t> index(Seq seq) const {
    if (seq >= 1 && seq <= last_first) return seq;
    if (seq > k_second_board && seq <= last_second) return last_first + (seq - k_second_board);
    return std::nullopt;
  }
  Seq seq(std::size_t index) const {
    return index <= last_first ? index : k_second_board + (index - last_first);
  }
};

// How many times each line is in one file.
using Presence = std::vector<std::uint8_t>;

Presence presence(const ReadLog& log, const Lines& lines) {
  Presence seen(lines.size(), 0);
  for (const Seq seq : log.lines) {
    if (const auto at = lines.index(seq); at && seen[*at] < 255) ++seen[*at];
  }
  return seen;
}

// The fewest lines of the log that must move for each board's lines to be in order: its lines
// but the longest run of them, not necessarily adjacent, whose numbers never go down, per board.
// Counting each line that follows a higher-numbered one instead would count one line put too
// early once for every line after it.
std::uint64_t out_of_order(const std::vector<Seq>& lines) {
  std::uint64_t moves = 0;
  for (const bool second : {false, true}) {
    std::vector<Seq> tails;  // tails[k]: the smallest last number of such a run of k + 1 lines
    std::size_t count = 0;
    for (const Seq seq : lines) {
      if ((seq > k_second_board) != second) continue;
      ++count;
      const auto at = std::upper_bound(tails.begin(), tails.end(), seq);
      if (at == tails.end()) {
        tails.push_back(seq);
      } else {
        *at = seq;
      }
    }
    moves += count - tails.size();
  }
  return moves;
}

std::uint64_t twice(const Presence& log) {
  std::uint64_t extra = 0;
  for (const std::uint8_t times : log) extra += times > 1 ? times - 1 : 0;
  return extra;
}

// The counts a trial adds to its rows, in the report's order.
enum Column {
  c_lost,
  c_torn,
  c_out_of_order,
  c_twice,
  c_after_next,
  c_uncounted,
  c_target_kept,
  c_no_log,
  c_overcounted,
  c_not_completed,
  c_slow_end,
  c_left,
  c_unnamed,
  c_name_missing,
  c_cuts_landed,
  c_columns
};
constexpr int k_faults = c_left;  // the columns before it are faults

struct Counts {
  std::array<std::uint64_t, c_columns> column{};
  std::uint64_t written = 0;  // lines not the target's that the boards wrote
};

// One run of a trial and what was seen around it.
struct RunRecord {
  RunEnd end;
  bool cut = false;
  Said said;
  Seq seen_first = 0, seen_second = 0;  // the boards' last lines when it started
  Seq done_first = 0, done_second = 0;  // and when it ended
  Look after;                           // both files just after it
  std::optional<Look> before_next;      // and just before the next run started
};

struct Trial {
  Seq start_lines = 0;
  std::vector<RunRecord> runs;
  Look final_look;  // with the boards stopped
  Lines lines;
  bool no_exchange = false;
  bool held_open = false;      // the board holds one descriptor from run to run
  std::vector<Seq> elsewhere;  // see WriterState
  std::vector<Seq> unnamed;
  std::uint64_t name_missing = 0;
  bool boards_ok = true;
};

bool seen_by(Seq seq, Seq last_first, Seq last_second) {
  return seq > k_second_board ? seq <= last_second : seq <= last_first;
}

Counts count_trial(const Trial& trial) {
  Counts counts;
  auto& c = counts.column;
  const Lines& lines = trial.lines;
  const std::size_t size = lines.size();

  // Every look, and every torn text once.
  std::vector<const Look*> looks;
  for (const RunRecord& run : trial.runs) {
    looks.push_back(&run.after);
    if (run.before_next) looks.push_back(&*run.before_next);
  }
  looks.push_back(&trial.final_look);
  std::set<std::string> torn;
  std::vector<bool> ever_in_backup(size, false);
  std::vector<bool> ever_seen(size, false);
  for (const Look* seen : looks) {
    for (const Seq seq : seen->log.lines) {
      if (const auto at = lines.index(seq)) ever_seen[*at] = true;
    }
    if (!seen->log.exists) ++c[c_no_log];
    for (const ReadLog* file : {&seen->log, &seen->backup}) {
      torn.insert(file->torn.begin(), file->torn.end());
    }
    c[c_out_of_order] = std::max(c[c_out_of_order], out_of_order(seen->log.lines));
    c[c_twice] = std::max(c[c_twice], twice(presence(seen->log, lines)));
    for (const Seq seq : seen->backup.lines) {
      if (const auto at = lines.index(seq)) ever_in_backup[*at] = ever_seen[*at] = true;
    }
  }
  c[c_torn] = torn.size();

  // Where names cannot be exchanged, the old log loses its name when the new one takes it, and
  // what a board writes through a descriptor it holds on it then goes into no file: no run can
  // help it, unless the line was ever under a name. The same holds with the exchange for a
  // run that carried lines a run before it left in the backup: the backup it leaves must be
  // the log as it was with those lines in it, so the log's file is copied, and the file the
  // board holds loses its name as without the exchange. Such a run is told by the look just
  // before it, which found lines not the target's in the backup only. A board that opens the
  // log for each line (dos) is excused only for a line it began once the run had ended; while
  // the run lives, the run can still read the file.
  std::vector<bool> unnamed(size, false);
  for (const Seq seq : trial.unnamed) {
    const auto at = lines.index(seq);
    if (!at) continue;
    // The run whose rotation took the file's name: the last one that began before the line.
    std::size_t run = 0;
    while (run + 1 < trial.runs.size() && trial.runs[run + 1].seen_first < seq) ++run;
    bool carried = false;
    if (run > 0) {
      const RunRecord& before = trial.runs[run - 1];
      const Look& seen = before.before_next ? *before.before_next : before.after;
      const Presence in_log = presence(seen.log, lines);
      for (const Seq in_backup : seen.backup.lines) {
        const auto where = lines.index(in_backup);
        if (where && !is_target(in_backup) && in_log[*where] == 0) carried = true;
      }
    }
    const bool after_the_run = seq > trial.runs[run].done_first + 1;
    unnamed[*at] = (trial.no_exchange || carried) && (trial.held_open || after_the_run);
  }
  const Presence final_log = presence(trial.final_look.log, lines);
  const Presence final_backup = presence(trial.final_look.backup, lines);
  for (std::size_t at = 1; at < size; ++at) {
    const Seq seq = lines.seq(at);
    if (!is_target(seq)) ++counts.written;
    if (final_log[at] != 0) continue;
    const bool gone = is_target(seq) ? !ever_in_backup[at] : final_backup[at] == 0;
    if (gone && unnamed[at] && !ever_seen[at]) {
      ++c[c_unnamed];
    } else if (gone) {
      ++c[c_lost];
    }
    if (!is_target(seq) && final_backup[at] != 0) ++c[c_left];
  }
  counts.written -= trial.start_lines - trial.start_lines / 4;

  std::vector<bool> excused(size, false);
  for (const Seq seq : trial.elsewhere) {
    if (const auto at = lines.index(seq)) excused[*at] = true;
  }
  for (std::size_t k = 0; k < trial.runs.size(); ++k) {
    const RunRecord& run = trial.runs[k];
    const Presence log = presence(run.after.log, lines);
    const Presence backup = presence(run.after.backup, lines);
    // A run that a cut ended could not speak, nor finish its purge.
    if ((!run.cut || !run.end.cut_landed) && !run.said.error) {
      std::uint64_t left = 0;
      std::uint64_t left_any = run.after.backup.unfinished_end ? 1 : 0;
      for (std::size_t at = 1; at < size; ++at) {
        if (backup[at] == 0 || log[at] != 0) continue;
        const Seq seq = lines.seq(at);
        ++left_any;
        if (is_target(seq) || excused[at]) continue;
        if (seen_by(seq, run.done_first, run.done_second)) ++left;
      }
      if (left > run.said.left_in_backup) c[c_uncounted] += left - run.said.left_in_backup;
      if (run.said.left_in_backup > left_any)
        c[c_overcounted] += run.said.left_in_backup - left_any;
      for (std::size_t at = 1; at < size && !run.said.unchanged; ++at) {
        const Seq seq = lines.seq(at);
        if (is_target(seq) && log[at] != 0 && seen_by(seq, run.seen_first, run.seen_second)) {
          ++c[c_target_kept];
        }
      }
    }
    if (k + 1 < trial.runs.size()) {
      const Presence next_log = presence(trial.runs[k + 1].after.log, lines);
      const Look& before = run.before_next ? *run.before_next : run.after;
      const Presence before_log = presence(before.log, lines);
      const Presence before_backup = presence(before.backup, lines);
      for (std::size_t at = 1; at < size; ++at) {
        if (is_target(lines.seq(at)) || next_log[at] != 0) continue;
        const bool backup_only =
            (backup[at] != 0 && log[at] == 0) || (before_backup[at] != 0 && before_log[at] == 0);
        if (backup_only) ++c[c_after_next];
      }
    }
  }
  c[c_name_missing] = trial.name_missing;
  return counts;
}

// How long the rotation (from its first rename) and a whole run took of late, with or without
// the exchange: the spans the next cuts are placed in.
struct Pace {
  double rotation_ms = 5;
  double run_ms = 10;
};

struct TrialPlan {
  bool no_exchange = false;
  CutPlan cut;
  std::chrono::microseconds interval = k_line_interval;
  // The pause model: how long, and whether the half line is in before the run starts.
  std::chrono::nanoseconds pause{0};
  bool pause_before = false;
  double pause_fraction = 0;
};

void write_start_log(const fs::path& board, Seq lines) {
  std::string text;
  for (Seq seq = 1; seq <= lines; ++seq) text += upload_line(seq);
  std::ofstream(board / k_log, std::ios::binary) << text;
}

class Boards {
 public:
  Boards(const Model& model, const fs::path& board, Seq start_lines,
         std::chrono::microseconds interval) {
    writers_.push_back(std::make_unique<Writer>(model.way, board, start_lines + 1, interval));
    if (model.boards > 1) {
      writers_.push_back(std::make_unique<Writer>(model.way, board, k_second_board + 1, interval));
    }
  }
  Writer& first() const { return *writers_.front(); }
  Seq last_first() const { return writers_.front()->last(); }
  Seq last_second() const { return writers_.size() > 1 ? writers_.back()->last() : k_second_board; }
  void wait_for_more(Seq lines) const {
    std::vector<Seq> goals;
    for (const auto& writer : writers_) goals.push_back(writer->written() + lines);
    for (std::size_t i = 0; i < writers_.size(); ++i) writers_[i]->wait_for(goals[i]);
  }
  bool stop() {
    bool ok = true;
    for (auto& writer : writers_) ok = writer->stop() && ok;
    return ok;
  }
  std::uint64_t name_missing() const {
    std::uint64_t times = 0;
    for (const auto& writer : writers_) times += writer->state().name_missing.load();
    return times;
  }

 private:
  std::vector<std::unique_ptr<Writer>> writers_;
};

Trial one_trial(const Model& model, const std::string& ulpurge, const fs::path& folder,
                Seq start_lines, const TrialPlan& plan, Pace& pace) {
  const fs::path board = folder / "board";
  const fs::path messages = folder / "messages";
  fs::remove_all(board);
  fs::create_directory(board);
  write_start_log(board, start_lines);

  Trial trial;
  trial.start_lines = start_lines;
  trial.no_exchange = plan.no_exchange;
  trial.held_open = model.way == Way::held_open;
  Boards boards(model, board, start_lines, plan.interval);
  boards.wait_for_more(k_lines_before);
  const std::size_t run_count = plan.cut.cut == Cut::none ? 2 : 3;
  for (std::size_t k = 0; k < run_count; ++k) {
    if (k > 0) {
      if (model.way == Way::held_open) boards.first().reopen();
      if (!model.back_to_back) boards.wait_for_more(k_lines_between);
      trial.runs.back().before_next = look(board, true);
    }
    WriterState& state = boards.first().state();
    if (k == 0 && model.way == Way::pause) {
      state.pause_ns.store(plan.pause.count());
      if (plan.pause_before) {
        state.pause_at.store(now_ns());
        const auto give_up = Clock::now() + k_board_deadline;
        while (!state.half_written.load() && Clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      } else {
        state.pause_at.store(now_ns() +
                             static_cast<std::int64_t>(plan.pause_fraction * pace.run_ms * 1e6));
      }
    }
    RunRecord run;
    run.cut = k == 0 && plan.cut.cut != Cut::none;
    run.seen_first = boards.last_first();
    run.seen_second = boards.last_second();
    run.end = run_ulpurge(ulpurge, board, messages, plan.no_exchange,
                          run.cut ? plan.cut : CutPlan{}, pace.rotation_ms, pace.run_ms);
    run.done_first = boards.last_first();
    run.done_second = boards.last_second();
    run.after = look(board, true);
    run.said = what_it_said(messages);
    if (!run.cut && !run.end.timed_out) {
      pace.run_ms = ms_between(run.end.started, run.end.ended);
      if (run.end.first_rename) pace.rotation_ms = ms_between(*run.end.first_rename, run.end.ended);
    }
    trial.runs.push_back(std::move(run));
  }
  boards.wait_for_more(k_lines_after);
  trial.boards_ok = boards.stop();
  trial.final_look = look(board, false);
  trial.lines.last_first = boards.last_first();
  trial.lines.last_second = boards.last_second();
  trial.name_missing = boards.name_missing();
  const WriterState& state = boards.first().state();
  trial.elsewhere = state.elsewhere.copy();
  trial.unnamed = state.unnamed.copy();
  return trial;
}

// --- the report -------------------------------------------------------------------------------

// A column: the lines, and the trials they fell in.
struct Tally {
  std::uint64_t lines = 0;
  std::uint32_t runs = 0;
  void add(std::uint64_t count) {
    lines += count;
    runs += count != 0;
  }
  std::string text() const {
    return runs == 0 ? "0" : std::to_string(lines) + " (" + std::to_string(runs) + ")";
  }
};

struct Row {
  std::uint32_t trials = 0;
  std::uint64_t written = 0;
  std::array<Tally, c_columns> column{};
  void add(const Counts& counts) {
    ++trials;
    written += counts.written;
    for (int i = 0; i < c_columns; ++i) column[i].add(counts.column[i]);
  }
  void add(const Row& other) {
    trials += other.trials;
    written += other.written;
    for (int i = 0; i < c_columns; ++i) {
      column[i].lines += other.column[i].lines;
      column[i].runs += other.column[i].runs;
    }
  }
  bool faultless() const {
    for (int i = 0; i < k_faults; ++i) {
      if (column[i].runs != 0) return false;
    }
    return true;
  }
};

// The conditions: with or without the exchange, times the four cuts.
constexpr int k_conditions = 8;
int condition_of(const TrialPlan& plan) {
  return (plan.no_exchange ? 4 : 0) + static_cast<int>(plan.cut.cut);
}
std::string condition_name(int condition) {
  std::string name = condition >= 4 ? "no exchange" : "exchange";
  if (condition % 4 != 0) name += std::string(", ") + k_cut_names[condition % 4];
  return name;
}

// What a model's process hands back to the report: plain data, written whole through a pipe.
struct Summary {
  Row model;
  std::array<Row, k_conditions> by_condition{};
  std::uint32_t timed = 0;  // first runs left alone, timed
  std::array<float, 400> run_ms{};
  std::uint32_t faulty = 0;  // trials with a fault
  char notes[6000] = {};     // the first few of them

  void add(const Summary& other) {
    model.add(other.model);
    for (int i = 0; i < k_conditions; ++i) by_condition[i].add(other.by_condition[i]);
    for (std::uint32_t i = 0; i < other.timed && timed < run_ms.size(); ++i) {
      run_ms[timed++] = other.run_ms[i];
    }
    faulty += other.faulty;
    const std::size_t used = std::strlen(notes);
    const std::size_t more = std::min(std::strlen(other.notes), sizeof notes - used - 1);
    std::memcpy(notes + used, other.notes, more);
    notes[used + more] = '\0';
  }
  double median_ms() const {
    std::vector<float> sorted(run_ms.begin(), run_ms.begin() + timed);
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
};
static_assert(sizeof(Summary) < 16384, "a summary fits in a pipe's buffer at once");

void note(Summary& summary, const std::string& line) {
  const std::size_t used = std::strlen(summary.notes);
  if (used + line.size() + 2 < sizeof summary.notes) {
    std::memcpy(summary.notes + used, line.c_str(), line.size());
    summary.notes[used + line.size()] = '\n';
  }
}

constexpr std::array<const char*, c_columns> k_column_names = {
    "lost",      "torn",        "out of order", "twice",        "after next",
    "uncounted", "target kept", "no log",       "overcounted",  "not completed",
    "slow end",  "left",        "unnamed",      "name missing", "cuts landed"};

// A trial's faults in a few words, with its condition and where its cut went.
std::string describe_trial(unsigned number, const TrialPlan& plan, const Trial& trial,
                           const Counts& counts) {
  std::string text = "trial " + std::to_string(number) + " (" + condition_name(condition_of(plan));
  const RunRecord& first = trial.runs.front();
  if (first.end.cut_at) {
    const auto from = first.end.first_rename && *first.end.first_rename <= *first.end.cut_at
                          ? *first.end.first_rename
                          : first.end.started;
    char at[64];
    std::snprintf(at, sizeof at, " %.1f ms after the %s", ms_between(from, *first.end.cut_at),
                  from == first.end.started ? "start" : "first rename");
    text += at;
  }
  text += "):";
  for (int i = 0; i < k_faults; ++i) {
    if (counts.column[i] != 0) {
      text += " " + std::string(k_column_names[i]) + " " + std::to_string(counts.column[i]);
    }
  }
  for (std::size_t k = 0; k < trial.runs.size(); ++k) {
    const RunRecord& run = trial.runs[k];
    if (!run.said.unusual.empty() || !WIFEXITED(run.end.status) ||
        WEXITSTATUS(run.end.status) != 0) {
      text += "; run " + std::to_string(k + 1) + " " + describe_status(run.end);
      if (!run.said.unusual.empty()) text += ": " + run.said.unusual;
    }
  }
  return text;
}

// Whether each run ended as it should, and how fast a SIGTERM ended it.
void count_endings(const Trial& trial, Counts& counts) {
  auto& c = counts.column;
  for (const RunRecord& run : trial.runs) {
    const RunEnd& end = run.end;
    const bool exit_0 = WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
    if (run.cut) {
      if (end.timed_out || (!exit_0 && !end.cut_landed)) ++c[c_not_completed];
      if (end.cut_landed) ++c[c_cuts_landed];
      if (end.cut_at && WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGTERM &&
          end.ended - *end.cut_at > k_end_after_term) {
        ++c[c_slow_end];
      }
    } else if (end.timed_out || !exit_0 || run.said.error) {
      ++c[c_not_completed];
    }
  }
  if (!trial.boards_ok) ++c[c_not_completed];
}

TrialPlan plan_trial(const Model& model, unsigned trial, std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0, 1);
  TrialPlan plan;
  plan.no_exchange = trial % 2 == 1;
  plan.cut.cut = static_cast<Cut>(trial / 2 % 4);
  plan.cut.anywhere = unit(random) < 0.125;
  plan.cut.fraction = unit(random);
  plan.cut.stop_for = std::chrono::microseconds(
      static_cast<long>(unit(random) * std::chrono::microseconds(k_longest_stop).count()));
  if (model.varied_pace) plan.interval = k_fast_paces[trial % k_fast_paces.size()];
  if (model.way == Way::pause) {
    plan.pause = std::chrono::nanoseconds(static_cast<long>(
        (0.001 + 0.999 * unit(random)) * std::chrono::nanoseconds(k_longest_pause).count()));
    plan.pause_before = unit(random) < 0.5;
    plan.pause_fraction = unit(random);
  }
  return plan;
}

// The trials of one shard of a model: numbers shard + 1, shard + 1 + shards, ... up to `runs`.
Summary stress_model(const Model& model, unsigned shard, const std::string& ulpurge,
                     const fs::path& folder, unsigned runs, Seq start_lines, std::uint64_t seed) {
  Summary summary;
  std::mt19937_64 random(seed);
  std::array<Pace, 2> paces;  // with the exchange, without
  constexpr unsigned k_noted = 3;
  for (unsigned number = shard + 1; number <= runs; number += model.shards) {
    const TrialPlan plan = plan_trial(model, number - 1, random);
    const Trial trial =
        one_trial(model, ulpurge, folder, start_lines, plan, paces[plan.no_exchange ? 1 : 0]);
    Counts counts = count_trial(trial);
    count_endings(trial, counts);
    summary.model.add(counts);
    summary.by_condition[condition_of(plan)].add(counts);
    const RunRecord& first = trial.runs.front();
    if (!first.cut && summary.timed < summary.run_ms.size()) {
      summary.run_ms[summary.timed++] =
          static_cast<float>(ms_between(first.end.started, first.end.ended));
    }
    const bool faulty = std::any_of(counts.column.begin(), counts.column.begin() + k_faults,
                                    [](std::uint64_t n) { return n != 0; });
    if (faulty && summary.faulty++ < k_noted) {
      note(summary, describe_trial(number, plan, trial, counts));
    }
  }
  return summary;
}

void print_report(const std::vector<std::pair<const Model*, Summary>>& results,
                  const std::string& label) {
  std::printf("\n%s: lines as lines (trials); a trial is a run and the next (two after a cut)\n",
              label.c_str());
  std::printf("  %-11s %5s %8s %10s %10s %12s %10s %11s %10s\n", "model", "runs", "written", "lost",
              "torn", "out of order", "twice", "after next", "uncounted");
  for (const auto& [model, s] : results) {
    const auto& col = s.model.column;
    std::printf("  %-11s %5u %8llu %10s %10s %12s %10s %11s %10s\n", model->name, s.model.trials,
                static_cast<unsigned long long>(s.model.written), col[c_lost].text().c_str(),
                col[c_torn].text().c_str(), col[c_out_of_order].text().c_str(),
                col[c_twice].text().c_str(), col[c_after_next].text().c_str(),
                col[c_uncounted].text().c_str());
  }
  std::printf(
      "  targets: 0 in every column (after next: lines in the backup only before a run\n"
      "  and not in the log after it)\n");

  std::printf("\n  %-11s %11s %7s %11s %13s %8s %9s %9s %12s %7s %10s\n", "model", "target kept",
              "no log", "overcounted", "not completed", "slow end", "left", "unnamed",
              "name missing", "landed", "median run");
  for (const auto& [model, s] : results) {
    const auto& col = s.model.column;
    std::printf("  %-11s %11s %7s %11s %13s %8s %9s %9s %12s %7llu %7.1f ms\n", model->name,
                col[c_target_kept].text().c_str(), col[c_no_log].text().c_str(),
                col[c_overcounted].text().c_str(), col[c_not_completed].text().c_str(),
                col[c_slow_end].text().c_str(), col[c_left].text().c_str(),
                col[c_unnamed].text().c_str(), col[c_name_missing].text().c_str(),
                static_cast<unsigned long long>(col[c_cuts_landed].lines), s.median_ms());
  }
  std::printf(
      "  targets: 0 in the first five columns. Not faults: left (in the backup only after a\n"
      "  trial's last run: the run after it carries them), unnamed (written into a file that\n"
      "  no name pointed to, without the exchange or after a run that carried lines), name\n"
      "  missing (the times a board found no log by its name), landed (cuts that ended a run)\n");

  std::printf("\n  %-22s %5s %10s %10s %12s %10s %11s %10s %9s\n", "condition", "runs", "lost",
              "torn", "out of order", "twice", "after next", "uncounted", "landed");
  for (int condition = 0; condition < k_conditions; ++condition) {
    Row row;
    for (const auto& [model, s] : results) {
      const Row& part = s.by_condition[condition];
      row.trials += part.trials;
      for (int i = 0; i < c_columns; ++i) {
        row.column[i].lines += part.column[i].lines;
        row.column[i].runs += part.column[i].runs;
      }
    }
    if (row.trials == 0) continue;
    const auto& col = row.column;
    std::printf("  %-22s %5u %10s %10s %12s %10s %11s %10s %9llu\n",
                condition_name(condition).c_str(), row.trials, col[c_lost].text().c_str(),
                col[c_torn].text().c_str(), col[c_out_of_order].text().c_str(),
                col[c_twice].text().c_str(), col[c_after_next].text().c_str(),
                col[c_uncounted].text().c_str(),
                static_cast<unsigned long long>(col[c_cuts_landed].lines));
  }
  constexpr unsigned k_listed = 6;
  for (const auto& [model, s] : results) {
    std::istringstream notes(s.notes);
    std::string line;
    unsigned listed = 0;
    while (listed < k_listed && std::getline(notes, line)) {
      std::printf("  %s, %s\n", model->name, line.c_str());
      ++listed;
    }
    if (s.faulty > listed)
      std::printf("  %s, %u more trials with faults\n", model->name, s.faulty - listed);
  }
}

// --- the command line -------------------------------------------------------------------------

struct Options {
  unsigned runs = 200;
  Seq start_lines = 3000;
  unsigned jobs = 0;
  std::uint64_t seed = 0;
  bool seeded = false;
  std::vector<const Model*> models;
  std::string label;
  std::string ulpurge;
  fs::path folder;
};

int usage() {
  std::fprintf(stderr,
               "usage: board_stress [--runs N] [--models LIST] [--start-lines N] [--jobs N]"
               " [--seed N] [--label TEXT] ULPURGE FOLDER\n  models:");
  for (const Model& model : k_models) {
    std::fprintf(stderr, "%s%s", &model == &k_models.front() ? " " : ",", model.name);
  }
  std::fprintf(stderr, "\n");
  return 2;
}

bool choose_models(const std::string& list, std::vector<const Model*>& models) {
  std::stringstream names(list);
  std::string name;
  while (std::getline(names, name, ',')) {
    const auto found = std::find_if(k_models.begin(), k_models.end(),
                                    [&](const Model& m) { return name == m.name; });
    if (found == k_models.end()) return false;
    models.push_back(&*found);
  }
  return !models.empty();
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value) {
      options.runs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--start-lines" && has_value) {
      options.start_lines = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--jobs" && has_value) {
      options.jobs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--seed" && has_value) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
      options.seeded = true;
    } else if (arg == "--models" && has_value) {
      if (!choose_models(argv[++i], options.models)) return std::nullopt;
    } else if (arg == "--label" && has_value) {
      options.label = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      return std::nullopt;
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2 || options.runs == 0 || options.start_lines >= 4'000'000) {
    return std::nullopt;
  }
  options.ulpurge = fs::absolute(operands[0]).string();
  options.folder = fs::absolute(operands[1]);
  if (options.label.empty()) options.label = options.folder.string();
  if (options.models.empty()) {
    for (const Model& model : k_models) options.models.push_back(&model);
  }
  if (options.jobs == 0) {
    for (const Model* model : options.models) options.jobs += model->shards;
  }
  if (!options.seeded) options.seed = static_cast<std::uint64_t>(now_ns());
  return options;
}

// Every model's shards in processes of their own, `jobs` at a time, then the report; true when
// no fault was counted.
bool stress(const Options& options) {
  std::printf("board stress on %s: %u trials a model, %llu lines to start, seed %llu\n",
              options.label.c_str(), options.runs,
              static_cast<unsigned long long>(options.start_lines),
              static_cast<unsigned long long>(options.seed));
  std::fflush(stdout);
  struct Job {
    std::size_t model;  // in options.models
    unsigned shard;
    pid_t pid = -1;
    Fd result;
    fs::path folder;
  };
  std::vector<Job> jobs;
  for (std::size_t m = 0; m < options.models.size(); ++m) {
    for (unsigned shard = 0; shard < options.models[m]->shards; ++shard) {
      jobs.push_back(Job{
          m, shard, -1, Fd(),
          options.folder / (std::string(options.models[m]->name) + "." + std::to_string(shard))});
    }
  }
  std::vector<Summary> summaries(options.models.size());
  std::vector<unsigned> shards_left(options.models.size());
  for (const Job& job : jobs) ++shards_left[job.model];
  std::size_t next = 0;
  unsigned running = 0;
  bool failed = false;
  while (next < jobs.size() || running > 0) {
    if (next < jobs.size() && running < options.jobs) {
      Job& job = jobs[next];
      const Model& model = *options.models[job.model];
      fs::create_directories(job.folder);
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      job.pid = ::fork();
      if (job.pid < 0) throw std::runtime_error("fork failed");
      if (job.pid == 0) {
        ::close(ends[0]);
        int status = 0;
        try {
          const auto summary = std::make_unique<Summary>(
              stress_model(model, job.shard, options.ulpurge, job.folder, options.runs,
                           options.start_lines, options.seed * 1000 + next));
          if (::write(ends[1], summary.get(), sizeof(Summary)) != sizeof(Summary)) status = 1;
        } catch (const std::exception& failure) {
          std::fprintf(stderr, "board_stress: %s: %s\n", model.name, failure.what());
          status = 1;
        }
        ::_exit(status);
      }
      ::close(ends[1]);
      job.result = Fd(ends[0]);
      ++next;
      ++running;
      continue;
    }
    int status = 0;
    const pid_t done = ::wait(&status);
    if (done < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("wait failed");
    }
    const auto job =
        std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) { return j.pid == done; });
    if (job == jobs.end()) continue;
    --running;
    const Model& model = *options.models[job->model];
    const auto summary = std::make_unique<Summary>();
    if (::read(job->result.get(), summary.get(), sizeof(Summary)) == sizeof(Summary)) {
      summaries[job->model].add(*summary);
    } else {
      std::printf("  %s: a share of its trials did not finish\n", model.name);
      failed = true;
    }
    job->result.reset();
    fs::remove_all(job->folder);
    if (--shards_left[job->model] == 0) {
      std::printf("  %s: %u trials\n", model.name, summaries[job->model].model.trials);
      std::fflush(stdout);
    }
  }
  std::vector<std::pair<const Model*, Summary>> results;
  for (std::size_t m = 0; m < options.models.size(); ++m) {
    results.emplace_back(options.models[m], summaries[m]);
  }
  print_report(results, options.label);
  return !failed && std::all_of(results.begin(), results.end(),
                                [](const auto& result) { return result.second.model.faultless(); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) return usage();
  if (::access(options->ulpurge.c_str(), X_OK) != 0 || !fs::is_directory(options->folder)) {
    std::fprintf(stderr, "board_stress: %s is not a program or %s not a folder\n",
                 options->ulpurge.c_str(), options->folder.c_str());
    return 2;
  }
  try {
    return stress(*options) ? 0 : 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "board_stress: %s\n", failure.what());
    return 2;
  }
}
