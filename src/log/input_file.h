#pragma once
// A text-line file open for input: read from the folder a block at a time, cut at the first
// ^Z, and handed out a line at a time (a line ends at CR, with one LF right after it taken
// along) or, for a pass that copies whole lines, as the unread part of the current block.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/folder.h"

namespace ulpurge::log {

inline constexpr std::size_t k_max_line = 32'750;

class InputFile {
 public:
  // Reserves the block and the line buffer (7 when they cannot be had). `before_refill` runs
  // before the block is read over, so that output still pointing into it can be handed on.
  InputFile(std::size_t block_size, std::function<void()> before_refill);

  // Takes the open file and reads its first block, as the open of the board's system did.
  void open(std::unique_ptr<platform::File> file);
  platform::File& file() { return *file_; }

  bool at_end();
  // The next line without its line end; valid until the next read. Raises 62 past the end and
  // 15 for a line over k_max_line bytes.
  std::string_view read_line();

  // The unread data of the current block, stopping at a ^Z; empty when the block is used up
  // (the next at_end or read_line reads on). Valid until the next read.
  std::string_view unread_block() const { return {block_.get() + next_, valid_ - next_}; }
  // Marks the first `count` bytes of unread_block as read. They must be whole lines with
  // their line ends, so that the next read starts a line.
  void consume(std::size_t count) { next_ += std::min(count, valid_ - next_); }
  // Whether `bytes` lie wholly within the valid data of the current block.
  bool holds(std::string_view bytes) const {
    const std::less_equal<const char*> before_or_at;
    return before_or_at(block_.get(), bytes.data()) &&
           before_or_at(bytes.data() + bytes.size(), block_.get() + valid_);
  }

 private:
  void fill_block();

  std::unique_ptr<platform::File> file_;
  std::size_t block_size_;
  std::function<void()> before_refill_;

  // The read block, its valid bytes (cut at a ^Z), the next unread one, and where the block
  // starts in the file. Once a ^Z has been seen nothing more is read.
  std::unique_ptr<char[]> block_;
  std::size_t valid_ = 0;
  std::size_t next_ = 0;
  std::int64_t block_start_ = 0;
  bool marker_seen_ = false;
  // A line that spans blocks, or whose CR ends a block, is gathered here.
  std::unique_ptr<char[]> line_;
};

}  // namespace ulpurge::log
