// A live board under ulpurge: board models append numbered upload lines to UPLOADLG.DEF in a
// scratch board folder, one line a millisecond, while `ulpurge JOHN SMITH` runs there with no
// terminal; then every line the model wrote is looked for in the new log and in the backup log.
//
//   board_stress [--runs N] [--models LIST] [--start-lines N] [--label TEXT] ULPURGE FOLDER
//
// ULPURGE is the program to run (any build); FOLDER a scratch folder on the file system to test,
// in which the board folder is made and emptied run after run. --runs sets the runs of each model
// (default 200); --models a comma-separated subset of the models below (default all);
// --start-lines the lines of the log each run starts from (default 3000); --label names the file
// system in the report.
//
// The models, each a writer process of its own:
//   append      opens the log by name for each line (O_APPEND) and writes the line at once;
//   two-writes  the same, but each line in two writes 300 us apart;
//   seek-write  a DOS program's append: opens by name without O_APPEND, seeks to the end, writes;
//   seek-two    the same, but each line in two writes 300 us apart;
//   recreate    opens with O_CREAT | O_APPEND for each line, so it makes the log if it is missing;
//   held-open   opens the log once before the run (O_APPEND) and writes every line through it.
// The non-creating models find the log's name missing now and then only if a run leaves it so;
// the line is then tried again a millisecond later, and the times are counted.
//
// Every line has the sequence number in its file name and at its end, a size field made from it
// and a length of its own, so a partial, merged or overwritten line never passes for a whole one.
// One line in four is the target's. After each run every line the writer wrote whose name is not
// the target's is counted once: in the new log (UPLOADLG.DEF), else in the backup only
// (UPLOADLG.BAK), else lost. Beside that: torn lines (a line of either file that is not one whole
// line the board wrote), kept lines out of order (the fewest that must move for the new log to
// be in order, so that one line put too early counts once), lines twice in the new log, target
// lines kept (in the new log although they were in the log before the run started), lines of the
// starting log missing from the new log or kept there against the name, and runs that left no
// UPLOADLG.DEF. A run completes when it ends with status 0 and no
// "error!". Target lines written while or after the run ran may be in the new log: they are counted
// apart, as late, not as a fault. The program ends with status 1 when a target is missed or a run
// did not complete.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <optional>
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
// Lines the writer writes before the run starts and after it has ended.
constexpr Seq k_lines_before = 20;
constexpr Seq k_lines_after = 20;
constexpr auto k_line_interval = std::chrono::milliseconds(1);
constexpr auto k_half_line_gap = std::chrono::microseconds(300);
// Only a run that hangs meets it.
constexpr auto k_run_deadline = std::chrono::seconds(60);
// How long the board's lines before and after a run are waited for.
constexpr auto k_board_deadline = std::chrono::seconds(2);

// --- the lines --------------------------------------------------------------------------------

bool is_target(Seq seq) {
  return seq % 4 == 0;
}

// "U0001234.ZIP  8658 " (19 bytes), the name padded to 20, a description of 0 to 6 dots and
// " #0001234", CR LF. The lengths differ from line to line, so that one line written over
// another shows as torn.
std::string upload_line(Seq seq) {
  char head[32];
  std::snprintf(head, sizeof head, "U%07llu.ZIP  %04u ", static_cast<unsigned long long>(seq),
                static_cast<unsigned>(seq * 37 % 10000));
  std::string line(head);
  line += is_target(seq) ? k_target : k_other_names[seq % k_other_names.size()];
  line.resize(39, ' ');
  line.append(seq % 7, '.');
  char tail[32];
  std::snprintf(tail, sizeof tail, " #%07llu\r\n", static_cast<unsigned long long>(seq));
  return line + tail;
}
// The two-writes model writes the file information and the name, then the rest.
constexpr std::size_t k_first_half = 39;

// The sequence number of a line that is exactly one whole line the board wrote.
std::optional<Seq> whole_line(std::string_view text) {
  if (text.size() < 8 || text[0] != 'U') return std::nullopt;
  Seq seq = 0;
  for (std::size_t i = 1; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    seq = seq * 10 + static_cast<Seq>(text[i] - '0');
  }
  if (seq == 0 || text != upload_line(seq)) return std::nullopt;
  return seq;
}

// A log file read back: its whole lines' numbers in file order and the count of the others.
struct ReadLog {
  bool exists = false;
  std::vector<Seq> lines;
  std::uint64_t torn = 0;
};

ReadLog read_log(const fs::path& path) {
  ReadLog log;
  std::ifstream in(path, std::ios::binary);
  if (!in) return log;
  log.exists = true;
  std::stringstream contents;
  contents << in.rdbuf();
  const std::string text = contents.str();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (const auto seq = whole_line(std::string_view(text).substr(start, end - start))) {
      log.lines.push_back(*seq);
    } else {
      ++log.torn;
    }
    start = end;
  }
  return log;
}

// --- the board models -------------------------------------------------------------------------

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
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens the log by name; false when its name is missing (the line waits for the next tick).
std::optional<Fd> open_log(int flags) {
  const int fd = ::open(k_log, flags | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) return std::optional<Fd>(std::in_place, fd);
  if (errno != ENOENT) writer_failed("open");
  return std::nullopt;
}

// Each model writes one line and says whether it went in.
bool append_one_write(int, const std::string& line) {
  const auto log = open_log(O_APPEND);
  if (!log) return false;
  write_all(log->get(), line);
  return true;
}

// The file information and the name, then the rest a little later.
void write_in_two(int fd, std::string_view line) {
  write_all(fd, line.substr(0, k_first_half));
  std::this_thread::sleep_for(k_half_line_gap);
  write_all(fd, line.substr(k_first_half));
}

bool append_two_writes(int, const std::string& line) {
  const auto log = open_log(O_APPEND);
  if (!log) return false;
  write_in_two(log->get(), line);
  return true;
}

// Opens without O_APPEND and seeks to the end, as a DOS program appends: the writes then go
// where the end was, whatever was appended since.
std::optional<Fd> open_at_end() {
  auto log = open_log(0);
  if (log && ::lseek(log->get(), 0, SEEK_END) < 0) writer_failed("seek");
  return log;
}

bool seek_then_write(int, const std::string& line) {
  const auto log = open_at_end();
  if (!log) return false;
  write_all(log->get(), line);
  return true;
}

bool seek_then_two_writes(int, const std::string& line) {
  const auto log = open_at_end();
  if (!log) return false;
  write_in_two(log->get(), line);
  return true;
}

bool recreate_missing(int, const std::string& line) {
  const auto log = open_log(O_CREAT | O_APPEND);
  if (!log) return false;
  write_all(log->get(), line);
  return true;
}

bool through_held_descriptor(int held, const std::string& line) {
  write_all(held, line);
  return true;
}

struct Model {
  const char* name;
  bool (*write_line)(int held, const std::string& line);
  bool holds_descriptor;
};

constexpr std::array<Model, 6> k_models = {{{"append", append_one_write, false},
                                            {"two-writes", append_two_writes, false},
                                            {"seek-write", seek_then_write, false},
                                            {"seek-two", seek_then_two_writes, false},
                                            {"recreate", recreate_missing, false},
                                            {"held-open", through_held_descriptor, true}}};

// --- the writer process -----------------------------------------------------------------------

// Shared with the writer process: what it has written so far and when to stop.
struct WriterState {
  std::atomic<Seq> written{0};  // lines wholly written, counted after each line's last write
  std::atomic<std::uint64_t> name_missing{0};
  std::atomic<bool> stop{false};
};
static_assert(std::atomic<Seq>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Writes one line a millisecond, numbered from `first`, until told to stop (never mid-line).
[[noreturn]] void writer_main(const Model& model, WriterState& state, Seq first) {
  int held = -1;
  if (model.holds_descriptor && (held = ::open(k_log, O_WRONLY | O_APPEND | O_CLOEXEC)) < 0) {
    writer_failed("open");
  }
  Seq seq = first;
  auto next = Clock::now();
  while (!state.stop.load()) {
    if (model.write_line(held, upload_line(seq))) {
      ++seq;
      state.written.fetch_add(1);
    } else {
      state.name_missing.fetch_add(1);
    }
    // The board keeps its pace; it does not catch up in a burst after a stall.
    next = std::max(next + k_line_interval, Clock::now());
    std::this_thread::sleep_until(next);
  }
  ::_exit(0);
}

class Writer {
 public:
  Writer(const Model& model, const fs::path& board, Seq first) {
    void* shared = ::mmap(nullptr, sizeof(WriterState), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::runtime_error("mmap failed");
    state_ = new (shared) WriterState;
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      if (::chdir(board.c_str()) != 0) writer_failed("chdir");
      writer_main(model, *state_, first);
    }
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    if (pid_ > 0) stop();
    ::munmap(state_, sizeof(WriterState));
  }

  Seq written() const { return state_->written.load(); }
  std::uint64_t name_missing() const { return state_->name_missing.load(); }
  // Waits until the writer has written `lines`, or for a while, when it cannot write them
  // (a log left without its name, for a model that does not make one).
  void wait_for(Seq lines) const {
    const auto give_up = Clock::now() + k_board_deadline;
    while (written() < lines && Clock::now() < give_up) {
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
  pid_t pid_ = -1;
};

// --- the run ----------------------------------------------------------------------------------

struct RunEnd {
  int status = 0;  // as from waitpid
  bool timed_out = false;
  double seconds = 0;
};

// Runs `ulpurge JOHN SMITH` in the board folder with no terminal: a session of its own, standard
// input and output on /dev/null, standard error into `messages`.
RunEnd run_ulpurge(const std::string& ulpurge, const fs::path& board, const fs::path& messages) {
  const auto started = Clock::now();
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
    const std::string name(k_target);
    ::execl(ulpurge.c_str(), ulpurge.c_str(), name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  RunEnd end;
  while (::waitpid(pid, &end.status, WNOHANG) == 0) {
    if (Clock::now() - started > k_run_deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &end.status, 0);
      end.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  end.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return end;
}

std::string describe_status(const RunEnd& end) {
  if (end.timed_out) return "killed after 60 s";
  if (WIFSIGNALED(end.status)) return "ended by signal " + std::to_string(WTERMSIG(end.status));
  return "exit " + std::to_string(WEXITSTATUS(end.status));
}

// The messages of a run but its banner and its " Found....: " lines, joined.
std::string unusual_messages(const fs::path& messages) {
  std::ifstream in(messages);
  std::string line;
  std::string joined;
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind(" Found....: ", 0) == 0 || line.rfind(" * ULPURGE", 0) == 0 ||
        line == "WORKING") {
      continue;
    }
    if (!joined.empty()) joined += " | ";
    joined += line;
  }
  return joined.size() > 300 ? joined.substr(0, 300) + "..." : joined;
}

// --- one run, counted -------------------------------------------------------------------------

struct Counts {
  std::uint64_t written = 0;
  std::uint64_t in_new_log = 0;
  std::uint64_t backup_only = 0;
  std::uint64_t lost = 0;
  std::uint64_t torn = 0;
  std::uint64_t out_of_order = 0;
  std::uint64_t twice = 0;
  std::uint64_t target_kept = 0;
  std::uint64_t target_late = 0;
  std::uint64_t start_log_wrong = 0;
  std::uint64_t name_missing = 0;
  bool no_log = false;  // no UPLOADLG.DEF after the run
};

// The fewest lines of the new log that must move for it to be in order: its lines but the
// longest run of them, not necessarily adjacent, whose numbers never go down. Counting each
// line that follows a higher-numbered one instead would count one line put too early once for
// every line after it.
std::uint64_t out_of_order(const std::vector<Seq>& lines) {
  // tails[k]: the smallest last number of such a run of k + 1 lines seen so far.
  std::vector<Seq> tails;
  for (const Seq seq : lines) {
    const auto at = std::upper_bound(tails.begin(), tails.end(), seq);
    if (at == tails.end()) {
      tails.push_back(seq);
    } else {
      *at = seq;
    }
  }
  return lines.size() - tails.size();
}

// `seen`: the lines that were in the log before the run started (1 to seen).
Counts classify(const ReadLog& new_log, const ReadLog& backup, Seq start_lines, Seq last,
                Seq seen) {
  std::map<Seq, unsigned> in_new;
  for (const Seq seq : new_log.lines) ++in_new[seq];
  std::vector<bool> in_backup(last + 1, false);
  for (const Seq seq : backup.lines) {
    if (seq <= last) in_backup[seq] = true;
  }

  Counts counts;
  counts.no_log = !new_log.exists;
  counts.torn = new_log.torn + backup.torn;
  counts.out_of_order = out_of_order(new_log.lines);
  for (const auto& [seq, times] : in_new) counts.twice += times - 1;
  for (Seq seq = 1; seq <= last; ++seq) {
    const bool kept = in_new.count(seq) != 0;
    if (seq <= start_lines) {
      if (kept == is_target(seq)) ++counts.start_log_wrong;
    } else if (is_target(seq)) {
      if (kept) ++(seq <= seen ? counts.target_kept : counts.target_late);
    } else {
      ++counts.written;
      if (kept) {
        ++counts.in_new_log;
      } else if (in_backup[seq]) {
        ++counts.backup_only;
      } else {
        ++counts.lost;
      }
    }
  }
  return counts;
}

struct RunResult {
  Counts counts;
  RunEnd end;
  bool writer_ok = true;
  std::string messages;
  Seq lines_written = 0;  // by the writer, target lines too

  bool completed() const {
    return writer_ok && !end.timed_out && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0 &&
           messages.find("error!") == std::string::npos;
  }
};

void write_start_log(const fs::path& board, Seq lines) {
  std::string text;
  for (Seq seq = 1; seq <= lines; ++seq) text += upload_line(seq);
  std::ofstream(board / k_log, std::ios::binary) << text;
}

RunResult one_run(const Model& model, const std::string& ulpurge, const fs::path& folder,
                  Seq start_lines) {
  const fs::path board = folder / "board";
  const fs::path messages = folder / "messages";
  fs::remove_all(board);
  fs::create_directory(board);
  write_start_log(board, start_lines);

  RunResult result;
  Writer writer(model, board, start_lines + 1);
  writer.wait_for(k_lines_before);
  const Seq seen = start_lines + writer.written();
  result.end = run_ulpurge(ulpurge, board, messages);
  writer.wait_for(writer.written() + k_lines_after);
  result.writer_ok = writer.stop();
  result.lines_written = writer.written();
  result.messages = unusual_messages(messages);
  result.counts = classify(read_log(board / k_log), read_log(board / k_backup), start_lines,
                           start_lines + result.lines_written, seen);
  result.counts.name_missing = writer.name_missing();
  return result;
}

// --- the report -------------------------------------------------------------------------------

// A fault column: the lines, and the runs they fell in.
struct Tally {
  std::uint64_t lines = 0;
  unsigned runs = 0;
  void add(std::uint64_t count) {
    lines += count;
    runs += count != 0;
  }
  std::string text() const {
    return runs == 0 ? "0" : std::to_string(lines) + " (" + std::to_string(runs) + ")";
  }
};

struct ModelReport {
  const Model* model = nullptr;
  unsigned runs = 0;
  std::uint64_t written = 0;
  std::uint64_t in_new_log = 0;
  Tally backup_only, lost, torn, out_of_order, twice, target_kept, start_log_wrong;
  Tally no_log, target_late, name_missing;
  std::vector<std::pair<unsigned, std::uint64_t>> backup_by_run;  // run number, lines
  std::vector<std::string> not_completed;
  std::vector<double> seconds;

  void add(unsigned run, const RunResult& result) {
    const Counts& c = result.counts;
    ++runs;
    written += c.written;
    in_new_log += c.in_new_log;
    backup_only.add(c.backup_only);
    lost.add(c.lost);
    torn.add(c.torn);
    out_of_order.add(c.out_of_order);
    twice.add(c.twice);
    target_kept.add(c.target_kept);
    start_log_wrong.add(c.start_log_wrong);
    no_log.add(c.no_log);
    target_late.add(c.target_late);
    name_missing.add(c.name_missing);
    if (c.backup_only != 0) backup_by_run.emplace_back(run, c.backup_only);
    seconds.push_back(result.end.seconds);
    if (!result.completed()) {
      std::string line = "run " + std::to_string(run) + ": " + describe_status(result.end);
      if (!result.writer_ok) line += ", the board's writer failed";
      if (!result.messages.empty()) line += "; stderr: " + result.messages;
      not_completed.push_back(line);
    }
  }
  bool targets_met() const {
    return lost.runs == 0 && torn.runs == 0 && out_of_order.runs == 0 && twice.runs == 0 &&
           target_kept.runs == 0 && start_log_wrong.runs == 0 && no_log.runs == 0 &&
           not_completed.empty();
  }
  double median_ms() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2] * 1000;
  }
};

// Prints the words after `head`, wrapped to the page's width.
void print_wrapped(const std::string& head, const std::vector<std::string>& words) {
  constexpr std::size_t k_width = 100;
  std::string line = head;
  for (const std::string& word : words) {
    if (line.size() + 1 + word.size() > k_width) {
      std::printf("%s\n", line.c_str());
      line = "     ";
    }
    line += " " + word;
  }
  std::printf("%s\n", line.c_str());
}

// "run:lines" for each run that left lines in the backup only, or a histogram when there are many.
void print_backup_only(const ModelReport& report) {
  if (report.backup_by_run.empty()) return;
  const std::string head = std::string("  ") + report.model->name + ", backup only";
  std::vector<std::string> words;
  if (report.backup_by_run.size() <= 40) {
    for (const auto& [run, lines] : report.backup_by_run) {
      words.push_back(std::to_string(run) + ":" + std::to_string(lines));
    }
    print_wrapped(head + " (run:lines):", words);
    return;
  }
  std::map<std::uint64_t, unsigned> runs_by_lines;
  for (const auto& entry : report.backup_by_run) ++runs_by_lines[entry.second];
  for (const auto& [lines, runs] : runs_by_lines) {
    words.push_back(std::to_string(lines) + "x" + std::to_string(runs));
  }
  print_wrapped(
      head + " in " + std::to_string(report.backup_by_run.size()) + " runs (lines x runs):", words);
}

void print_report(const std::vector<ModelReport>& reports, const std::string& label) {
  std::printf("\n%s: lines not the target's, by where they ended; faults as lines (runs)\n",
              label.c_str());
  std::printf("  %-11s %5s %8s %8s %12s %12s %12s %12s\n", "model", "runs", "written", "new log",
              "backup only", "lost", "torn", "out of order");
  for (const ModelReport& r : reports) {
    std::printf("  %-11s %5u %8llu %8llu %12s %12s %12s %12s\n", r.model->name, r.runs,
                static_cast<unsigned long long>(r.written),
                static_cast<unsigned long long>(r.in_new_log), r.backup_only.text().c_str(),
                r.lost.text().c_str(), r.torn.text().c_str(), r.out_of_order.text().c_str());
  }
  std::printf(
      "  targets: lost 0, torn 0, out of order 0; backup only as small as the races allow\n");
  for (const ModelReport& r : reports) print_backup_only(r);

  std::printf("\n  %-11s %9s %11s %11s %6s %11s %12s %13s %10s\n", "model", "twice", "target kept",
              "start log", "no log", "late target", "name missing", "not completed", "median run");
  for (const ModelReport& r : reports) {
    std::printf("  %-11s %9s %11s %11s %6u %11s %12s %13zu %7.1f ms\n", r.model->name,
                r.twice.text().c_str(), r.target_kept.text().c_str(),
                r.start_log_wrong.text().c_str(), r.no_log.runs, r.target_late.text().c_str(),
                r.name_missing.text().c_str(), r.not_completed.size(), r.median_ms());
  }
  std::printf(
      "  targets: twice 0, target kept 0, start log 0, no log 0, not completed 0 (late target\n"
      "  lines came after the run's last look; name missing: the times the board found no log)\n");
  // The first few of each model: runs that fail alike would otherwise fill the screen.
  constexpr std::size_t k_listed = 5;
  for (const ModelReport& r : reports) {
    for (std::size_t i = 0; i < r.not_completed.size() && i < k_listed; ++i) {
      std::printf("  %s, not completed: %s\n", r.model->name, r.not_completed[i].c_str());
    }
    if (r.not_completed.size() > k_listed) {
      std::printf("  %s, not completed: %zu more runs\n", r.model->name,
                  r.not_completed.size() - k_listed);
    }
  }
}

// --- the command line -------------------------------------------------------------------------

struct Options {
  unsigned runs = 200;
  Seq start_lines = 3000;
  std::vector<const Model*> models;
  std::string label;
  std::string ulpurge;
  fs::path folder;
};

int usage() {
  std::fprintf(
      stderr,
      "usage: board_stress [--runs N] [--models LIST] [--start-lines N] [--label TEXT]"
      " ULPURGE FOLDER\n  models: append,two-writes,seek-write,seek-two,recreate,held-open\n");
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
  if (operands.size() != 2 || options.runs == 0 || options.start_lines >= 9000000) {
    return std::nullopt;
  }
  options.ulpurge = fs::absolute(operands[0]).string();
  options.folder = fs::absolute(operands[1]);
  if (options.label.empty()) options.label = options.folder.string();
  if (options.models.empty()) {
    for (const Model& model : k_models) options.models.push_back(&model);
  }
  return options;
}

// Every model's runs in turn, then the report; true when every target is met.
bool stress(const Options& options) {
  std::printf("board stress on %s: %u runs a model, %llu lines to start, a line a millisecond\n",
              options.label.c_str(), options.runs,
              static_cast<unsigned long long>(options.start_lines));
  std::fflush(stdout);
  std::vector<ModelReport> reports;
  for (const Model* model : options.models) {
    ModelReport report;
    report.model = model;
    for (unsigned run = 1; run <= options.runs; ++run) {
      report.add(run, one_run(*model, options.ulpurge, options.folder, options.start_lines));
    }
    std::printf("  %s: %u runs\n", model->name, report.runs);
    std::fflush(stdout);
    reports.push_back(std::move(report));
  }
  print_report(reports, options.label);
  fs::remove_all(options.folder / "board");
  fs::remove(options.folder / "messages");
  return std::all_of(reports.begin(), reports.end(),
                     [](const ModelReport& r) { return r.targets_met(); });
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
