#pragma once
// A text-line file open for input: read from the folder a block at a time, cut at the first
// ^Z, and handed out a line at a time (a line ends at CR, with one LF right after it taken
// along, or at a lone LF) or, for a pass that copies whole lines, as the unread part of the
// current block. The board may still be appending to the file: its physical end is only the
// end for now, and a read after it has grown goes on from there.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "log/memory.h"
#include "platform/folder.h"

namespace ulpurge::log {

inline constexpr std::size_t k_max_line = 32'750;
// The read blocks of one input file, taken in turn.
inline constexpr std::size_t k_read_blocks = 2;

// How a line is written back: a line that ended in a lone LF keeps it; every other line (one
// that ended in CR or CR LF, and the last line without a line end) ends in CR LF.
enum class LineEnd { cr_lf, lf };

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

  // True when no byte is left to read for now, and no line is held back.
  bool at_end();
  // The next line without its line end; valid until the next read. At the end of the data a
  // last line without a line end is given as it stands. Raises 62 past the end and 15 for a
  // line over k_max_line bytes.
  std::string_view read_line();
  // The next whole line, or nothing when the data has none for now. A last line that the
  // physical end cuts is held back instead (the rest of it may still come): the next call
  // after the file has grown goes on with it, and take_held_line gives it as it stands. At a
  // ^Z the data has ended, and the line before it is whole. Raises 15 like read_line.
  std::optional<std::string_view> next_line();
  // The line held back at the physical end, taken as the last line; nothing when none is.
  std::optional<std::string_view> take_held_line();
  bool has_held_line() const { return held_ > 0; }
  // How the line just read is to be written back.
  LineEnd line_end() const { return line_end_; }
  // How far the file has been read: the bytes before this offset are taken (a held-back line
  // included). Stays put once a ^Z has been seen.
  std::int64_t read_through() const { return block_start_ + static_cast<std::int64_t>(valid_); }
  // Whether the data ended at a ^Z: nothing after it is ever read.
  bool ended_at_marker() const { return marker_seen_; }

  // The unread data of the current block, stopping at a ^Z; empty when the block is used up
  // (the next at_end or read_line reads on) and while a line is held back, which the next
  // line read goes on with. Its bytes stay where they are until the read after the next one,
  // so that they can be written while the next block is looked at; a line given by next_line
  // or read_line stays as long when it lies in the block, and until the next read when it
  // was gathered in the line buffer.
  std::string_view unread_block() {
    if (held_ > 0 || next_ == valid_) return {};
    handed_out_ = true;
    return {block() + next_, valid_ - next_};
  }
  // Marks the first `count` bytes of unread_block as read. They must be whole lines with
  // their line ends, so that the next read starts a line.
  void consume(std::size_t count) { next_ += std::min(count, valid_ - next_); }

 private:
  void fill_block();
  char* block() const { return blocks_[current_].get(); }

  std::unique_ptr<platform::File> file_;
  std::size_t block_size_;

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
  // Bytes of the current block were handed out (a line, or the unread data): the next read
  // goes into the other block.
  bool handed_out_ = false;
  // A line that spans blocks, or whose CR ends a block, is gathered here; so is a line held
  // back at the physical end (held_ bytes of it).
  Bytes line_;
  std::size_t held_ = 0;
  LineEnd line_end_ = LineEnd::cr_lf;
  // A CR was the last byte read: an LF that comes first in the next read goes with it.
  bool lf_may_follow_ = false;
};

}  // namespace ulpurge::log
