#pragma once
// The purge pass: copies the upload log into the work file, leaving out every line whose name
// field, from column 20 and as long as the target name, equals it.
//
// The pass is one pipeline, and this is where it is told. The log's scan (InputFile::scan)
// reads the log a block at a time into two blocks in turn and hands the pass the block's lines:
// the kept runs (whole lines that already end as they are written back) become the pieces of
// the block's one gathered write, straight from the block, and every other kept line (one that
// a lone CR ends, one that spans two blocks and went through the log's line buffer) is copied
// into the gathering first. The gathering is flushed to the platform's writer, which makes the
// write behind the pass while the next block is read and looked at. Before each read the pass
// flushes, and a flush waits for the write before it: so a block is read over only once the
// write that took bytes from it is done.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "log/input_file.h"
#include "log/memory.h"
#include "log/name_matcher.h"
#include "platform/folder.h"
#include "platform/write_behind.h"

namespace ulpurge::log {

// The bytes a gathering can copy; the longest line and its line end fit.
inline constexpr std::size_t k_copy_buffer_size = 64 * 1024;
static_assert(k_max_line + 2 <= k_copy_buffer_size);

class Purge {
 public:
  // Purges `log`, open for input. Reserves the two gatherings (7 when they cannot be had), so
  // that a run without the memory fails before it makes the work file.
  explicit Purge(InputFile& log);
  // Waits for the write in flight; what is still gathered is let go.
  ~Purge();
  Purge(const Purge&) = delete;
  Purge& operator=(const Purge&) = delete;

  // The memory a purge reserves besides the log's: its gatherings and the writing thread.
  static std::size_t memory_needed();

  // Into `work`, open for output and empty, from here on; starts the writer.
  void write_to(platform::File& work,
                platform::WritingThread thread = platform::WritingThread::where_it_helps);

  // The lines left out are reported together, as `report(count, shown)`: `count` lines in a
  // row, each counted into `shown` once it has been reported. They are reported before the
  // kept lines that follow them are written; a report that stops early (a break, acted on at
  // the line it came before) throws, and the work file then holds exactly the lines kept
  // before the first line it did not report.
  using FoundLines = std::function<void(std::size_t count, std::size_t& shown)>;

  // Reports every line left out through `report_found`, and calls `between_blocks` (when
  // given) between lines, at least once for every block read, so that the caller can look
  // after the screen during a long pass. The pass goes as far as the log holds whole lines for now:
  // a last line that the physical end cuts is held back, and a later call, once the log has grown,
  // goes on from where this one stopped, by the same rules. Everything kept is written when it
  // returns, so that a full disk is met here and not later by a close.
  void pass(std::string_view target, const FoundLines& report_found,
            const std::function<void()>& between_blocks = {});
  // The same with `report_found` called once for every line left out.
  void pass(std::string_view target, const std::function<void()>& report_found,
            const std::function<void()>& between_blocks = {});
  // Once the log is taken to have stopped growing: the line held back at its end, if any, is
  // purged as the last line, which is written with CR LF when it is kept.
  void last_line(std::string_view target, const std::function<void()>& report_found);
  // The run's matcher for `target`: built by the first call and kept, for a run has one
  // target, so that every later pass, the last line and the late lines compare with it.
  const NameMatcher& matcher_for(std::string_view target);

  // Writes everything gathered and waits until the system has taken it. A full file, and any
  // refusal, drops what was not written, so that the file holds exactly the prefix the system
  // took; the fault is raised here, or by the next call that waits.
  void write_out();
  // Whether a write met a full disk (61): the work file then holds what the disk took.
  bool met_full_disk() const { return met_full_disk_; }

 private:
  // One gathered write: the pieces, and the copied bytes that some of them point at.
  struct Gathering {
    Bytes copies;
    std::size_t copied = 0;
    std::array<platform::Piece, platform::k_pieces_per_write> pieces{};
    std::size_t count = 0;
    // The bytes the pieces hold.
    std::size_t bytes = 0;
  };
  // The lines left out and not reported yet, each as the bytes the gathering held before it.
  // When it is full they are reported at once.
  // A gathering holds less than 4 GiB: a block and the copies.
  static constexpr std::size_t k_found_at_once = 4096;
  struct FoundSoFar {
    std::array<std::uint32_t, k_found_at_once> gathered_before{};
    std::size_t count = 0;
  };

  // What the log's scan hands the pass; it gathers the kept lines.
  struct Gatherer;

  // Whole lines of the read block, straight from it.
  void add_run(std::string_view bytes);
  // A line and its line end, copied.
  void add_line(std::string_view text, LineEnd end);
  void add_piece(const char* bytes, std::size_t size);
  // A line left out: noted, and reported with the others before the gathering is written.
  void add_found();
  // Reports the lines noted; a report that stops early cuts the gathering at the first line
  // not reported, and throws.
  void report_noted();
  // Drops what was gathered from the first `bytes` on.
  void cut_gathering(std::size_t bytes);
  // Hands the gathering to the writer, once the write before it is done; the other one
  // gathers from then on. The lines left out before its end are reported first.
  void flush();
  // Waits for the write in flight; its failure drops what was gathered after it too.
  void wait_for_write();
  // Makes a write, or waits for one, noting a full disk that it meets.
  template <typename Write>
  void noting_full_disk(Write write);
  Gathering& gathering() { return *gatherings_[current_]; }

  InputFile& log_;
  std::optional<NameMatcher> matcher_;
  FoundSoFar found_;
  // The report of the pass under way.
  const FoundLines* report_ = nullptr;
  std::array<std::unique_ptr<Gathering>, 2> gatherings_;
  std::size_t current_ = 0;
  bool met_full_disk_ = false;
  // The blocks the pass has read, and how far the log had been read at the last count: once
  // the log has proved longer than a few blocks its writes go behind the pass. Starting the
  // thread and handing each block over to it costs more than it saves on a log of a few blocks,
  // which the pass writes itself.
  static constexpr int k_blocks_before_going_behind = 8;
  int blocks_read_ = 0;
  std::int64_t read_through_ = -1;
  // Declared last, so that it waits for the write in flight before the gatherings go.
  std::optional<platform::WriteBehind> writer_;
};

}  // namespace ulpurge::log
