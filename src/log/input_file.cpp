#include "log/input_file.h"

#include <cstring>
#include <utility>

#include "fault/fault.h"
#include "log/line_ends.h"
#include "log/memory.h"

namespace ulpurge::log {
namespace {

constexpr char k_eof_marker = '\x1A';

}  // namespace

InputFile::InputFile(std::size_t block_size)
    : block_size_(block_size < 1 ? 1 : block_size),
      skip_kept_(kept_line_skipper()),
      line_(allocate_bytes(k_max_line)) {
  for (Bytes& block : blocks_) block = allocate_bytes(block_size_);
}

std::size_t InputFile::memory_needed(std::size_t block_size) {
  return k_read_blocks * bytes_needed(block_size) + bytes_needed(k_max_line);
}

void InputFile::open(std::unique_ptr<platform::File> file) {
  file_ = std::move(file);
  fill_block();
}

void InputFile::fill_block() {
  if (marker_seen_) return;
  // A block none of whose bytes were handed out is read over at once: the bytes of a line
  // that spans several blocks are all in the line buffer.
  if (handed_out_) current_ = (current_ + 1) % k_read_blocks;
  handed_out_ = false;
  const std::int64_t position = block_start_ + static_cast<std::int64_t>(valid_);
  valid_ = 0;
  next_ = 0;
  const std::size_t count = file_->read(position, {block(), block_size_});
  block_start_ = position;
  valid_ = count;
  // The data ends at the first ^Z: the block is cut there, and no later block is read, so
  // every later read and end test meets the end again.
  if (const void* marker = std::memchr(block(), k_eof_marker, valid_)) {
    valid_ = static_cast<std::size_t>(static_cast<const char*>(marker) - block());
    marker_seen_ = true;
  }
  // The LF of a CR LF pair that the end of the last read cut in two.
  if (lf_may_follow_ && (valid_ > 0 || marker_seen_)) {
    lf_may_follow_ = false;
    if (valid_ > 0 && taken_along(k_cr, block()[0])) next_ = 1;
    // A block that held only that LF says nothing of the end: the next one is read.
    if (next_ == valid_) fill_block();
  }
}

bool InputFile::at_end() {
  if (next_ == valid_) fill_block();
  return next_ == valid_ && held_ == 0;
}

std::optional<ScannedLine> InputFile::scan_line(const NameMatcher& matcher) {
  if (held_ == 0) mark_line_start();
  const std::optional<std::string_view> line = next_line();
  if (!line) return std::nullopt;
  return ScannedLine{*line, line_end_, matcher.matches(*line)};
}

std::optional<ScannedLine> InputFile::scan_held_line(const NameMatcher& matcher) {
  const std::optional<std::string_view> line = release_held_line();
  if (!line) return std::nullopt;
  return ScannedLine{*line, line_end_, matcher.matches(*line)};
}

std::optional<std::string_view> InputFile::release_held_line() {
  if (held_ == 0) return std::nullopt;
  line_end_ = LineEnd::cr_lf;
  return std::string_view(line_.get(), std::exchange(held_, 0));
}

std::optional<std::string_view> InputFile::next_line() {
  std::size_t gathered = std::exchange(held_, 0);
  for (;;) {
    if (next_ == valid_) {
      fill_block();
      if (next_ == valid_) {
        if (gathered == 0) return std::nullopt;
        // A ^Z ends the data: what was gathered is the last line. The physical end is only
        // the end for now: the line is held back, for the rest of it may still come.
        if (marker_seen_) {
          line_end_ = LineEnd::cr_lf;
          return std::string_view(line_.get(), gathered);
        }
        held_ = gathered;
        return std::nullopt;
      }
    }
    const char* start = block() + next_;
    const std::size_t available = valid_ - next_;
    const std::size_t length = first_line_end(start, available);
    if (longer_than_a_line(gathered + length)) fault::raise_fault(fault::k_fault_string_too_long);

    if (length == available) {
      std::memcpy(line_.get() + gathered, start, length);
      gathered += length;
      next_ = valid_;
      continue;
    }
    const char end = start[length];
    line_end_ = line_end_after(end);
    next_ += length + 1;
    // Only a CR may take the next byte along; when it is the block's last byte, that byte
    // comes with the next read.
    const bool at_cr = end == k_cr;
    if (!at_cr || next_ < valid_) {
      if (next_ < valid_ && taken_along(end, block()[next_])) ++next_;
      if (gathered == 0) {
        handed_out_ = true;
        return std::string_view(start, length);
      }
      std::memcpy(line_.get() + gathered, start, length);
      return std::string_view(line_.get(), gathered + length);
    }
    // The CR is the block's last byte: the LF that may go with it comes with the next read,
    // which reads over this block, so the line is kept aside first.
    std::memcpy(line_.get() + gathered, start, length);
    gathered += length;
    lf_may_follow_ = true;
    fill_block();
    return std::string_view(line_.get(), gathered);
  }
}

}  // namespace ulpurge::log
