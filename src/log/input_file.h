#pragma once
// A text-line file open for input, and the one scanner of its lines: read from the folder a
// block at a time into two blocks in turn, cut at the first ^Z, and cut into lines by the line
// rules (line_ends.h). Every consumer of the upload log's lines goes through it: the
// purge pass and the preview scan a block's whole lines in bulk (scan), the late lines of the
// rotation are taken one at a time (scan_line). The board may still be appending to the file:
// its physical end is only the end for now, and a scan after it has grown goes on from there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "log/kept_lines.h"
#include "log/line_ends.h"
#include "log/memory.h"
#include "log/name_matcher.h"
#include "platform/folder.h"

namespace ulpurge::log {

// The read blocks of one input file, taken in turn.
inline constexpr std::size_t k_read_blocks = 2;

// One line as the scanner hands it out: its bytes without the line end (valid until the scan
// reads on), how it is written back, and whether its name field is the target's.
struct ScannedLine {
  std::string_view text;
  LineEnd end = LineEnd::cr_lf;
  bool found = false;
};

// What `InputFile::scan` hands its lines to:
//   kept_run(bytes)         whole kept lines straight from the read block, each ending as it is
//                           written back (CR LF, or a lone LF); the bytes stay as they are until
//                           the second before_read after this call, so that they can be
//                           written while the next block is read and looked at;
//   kept_line(text, end)    one kept line, to be written as `text` and line_end_bytes(end);
//   found(text)             one line whose name field is the target's;
//   before_read()           the scan is about to read into the other block;
//   between_blocks()        called between lines, at least once for every block read.
// The text of kept_line and found is valid during the call only.
template <class Sink>
concept LineSink = requires(Sink& sink, std::string_view bytes, LineEnd end) {
  sink.kept_run(bytes);
  sink.kept_line(bytes, end);
  sink.found(bytes);
  sink.before_read();
  sink.between_blocks();
};

class InputFile {
 public:
  // Reserves the blocks and the line buffer (7 when they cannot be had). `block_size` is at
  // least 1.
  explicit InputFile(std::size_t block_size);
  // The memory that an input file with blocks of `block_size` bytes reserves.
  static std::size_t memory_needed(std::size_t block_size);

  // Takes the open file and reads its first block, as the open of the board's system did.
  void open(std::unique_ptr<platform::File> file);
  platform::File& file() { return *file_; }

  // Hands every whole line that the file holds for now to `sink`, in order, by the line rules
  // and `matcher`. A last line that the physical end cuts is held back (the rest of it may
  // still come): the next scan after the file has grown goes on with it, and scan_held_line
  // takes it as it stands. At a ^Z the data has ended, and the line before it is whole. Raises
  // 15 for a line over k_max_line bytes, and the fault of a refused read.
  template <LineSink Sink>
  void scan(const NameMatcher& matcher, Sink& sink);
  // The next whole line, or nothing when the file holds none for now; a cut last line is held
  // back as by scan. Raises as scan does.
  std::optional<ScannedLine> scan_line(const NameMatcher& matcher);
  // Once the file is taken to have stopped growing: the line held back at the physical end as
  // the last line, written back with CR LF; nothing when none is held.
  std::optional<ScannedLine> scan_held_line(const NameMatcher& matcher);
  bool holds_line() const { return held_ > 0; }

  // Where the line that the scan is at starts in the file: after a fault, the line it met the
  // fault in.
  std::int64_t line_start() const { return line_start_; }
  // How far the file has been read: the bytes before this offset are taken (a held-back line
  // included). Stays put once a ^Z has been seen.
  std::int64_t read_through() const { return block_start_ + static_cast<std::int64_t>(valid_); }
  // Whether the data ended at a ^Z: nothing after it is ever read.
  bool ended_at_marker() const { return marker_seen_; }

 private:
  // True when no byte is left to read for now, and no line is held back.
  bool at_end();
  // The next whole line without its line end, or nothing for now (see scan_line); line_end_
  // then says how it is written back.
  std::optional<std::string_view> next_line();

  // Where scan_block stopped: its whole lines taken, or at a line that next_line has to take,
  // inside the block (a lone CR ends it, so reading it reads nothing more) or across blocks.
  enum class BlockStop { taken, line_in_block, line_across_blocks };
  template <class Sink>
  BlockStop scan_block(const NameMatcher& matcher, Sink& sink);

  void fill_block();
  // The held-back line, as the last line; nothing when none is held.
  std::optional<std::string_view> release_held_line();
  char* block() const { return blocks_[current_].get(); }
  // A line ends, or the scan stands at a line's start: the next line starts at the next
  // unread byte.
  void mark_line_start() { line_start_ = block_start_ + static_cast<std::int64_t>(next_); }

  std::unique_ptr<platform::File> file_;
  std::size_t block_size_;
  // The fast lane over the plainly kept lines that this processor runs.
  KeptLineSkipper skip_kept_;

  // The read block, its valid bytes (cut at a ^Z), the next unread one, and where the block
  // starts in the file. Once a ^Z has been seen nothing more is read. Each read goes into the
  // other of two blocks, so that the one before can still be written from while the next is
  // read and looked at: bytes handed out from a block stay until the read after the next one
  // (one read of next_line or at_end may read several blocks, but into one of the two).
  std::array<Bytes, k_read_blocks> blocks_;
  std::size_t current_ = 0;
  std::size_t valid_ = 0;
  std::size_t next_ = 0;
  std::int64_t block_start_ = 0;
  bool marker_seen_ = false;
  // Bytes of the current block were handed out: the next read goes into the other block.
  bool handed_out_ = false;
  // A line that spans blocks, or whose CR ends a block, is gathered here; so is a line held
  // back at the physical end (held_ bytes of it).
  Bytes line_;
  std::size_t held_ = 0;
  LineEnd line_end_ = LineEnd::cr_lf;
  // A CR was the last byte read: an LF that comes first in the next read goes with it.
  bool lf_may_follow_ = false;
  std::int64_t line_start_ = 0;
};

// The block's whole lines that end as they are written back (CR LF, or a lone LF) are taken
// straight from it: the plainly kept ones passed over many at a time by the fast lane, each
// found one ending the kept run before it. Stops at the first line that next_line has to take:
// one that a lone CR ends, one that runs past the block, one over the length limit, and while
// a line is held back.
template <class Sink>
InputFile::BlockStop InputFile::scan_block(const NameMatcher& matcher, Sink& sink) {
  if (held_ > 0 || next_ == valid_) return BlockStop::line_across_blocks;
  handed_out_ = true;
  const std::size_t first = next_;
  const std::string_view data(block() + first, valid_ - first);
  LineEndFinder finder(data);
  std::size_t run_start = 0;
  std::size_t position = 0;
  BlockStop stop = BlockStop::line_across_blocks;
  for (;;) {
    position = skip_kept_(data, position, matcher);
    const std::size_t line_end = finder.next(position);
    if (line_end == LineEndFinder::k_none || longer_than_a_line(line_end - position)) break;
    std::size_t after = line_end + 1;
    if (data[line_end] == k_cr) {
      // A CR is written back as it stands only with its LF.
      if (after == data.size()) break;
      if (!taken_along(data[line_end], data[after])) {
        stop = BlockStop::line_in_block;
        break;
      }
      ++after;
    }
    if (matcher.matches(data.substr(position, line_end - position))) {
      if (position > run_start) sink.kept_run(data.substr(run_start, position - run_start));
      // Taken before it is handed out, so that a sink that ends the scan there leaves the file
      // after the line.
      next_ = first + after;
      sink.found(data.substr(position, line_end - position));
      run_start = after;
    }
    position = after;
  }
  if (position > run_start) sink.kept_run(data.substr(run_start, position - run_start));
  next_ = first + position;
  mark_line_start();
  return position > 0 ? BlockStop::taken : stop;
}

template <LineSink Sink>
void InputFile::scan(const NameMatcher& matcher, Sink& sink) {
  for (;;) {
    // A used-up block is read on by the end test.
    if (held_ > 0 || next_ == valid_) sink.before_read();
    if (held_ == 0) mark_line_start();
    if (at_end()) return;
    sink.between_blocks();
    const BlockStop stop = scan_block(matcher, sink);
    if (stop == BlockStop::taken) continue;
    if (stop == BlockStop::line_across_blocks) sink.before_read();
    const std::optional<std::string_view> line = next_line();
    if (!line) return;
    if (matcher.matches(*line)) {
      sink.found(*line);
    } else {
      sink.kept_line(*line, line_end_);
    }
  }
}

}  // namespace ulpurge::log
