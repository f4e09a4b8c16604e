#include "log/input_file.h"

#include <cstring>

#include "fault/fault.h"
#include "log/memory.h"

namespace ulpurge::log {
namespace {

constexpr char k_cr = '\r';
constexpr char k_lf = '\n';
constexpr char k_eof_marker = '\x1A';

}  // namespace

InputFile::InputFile(std::size_t block_size, std::function<void()> before_refill)
    : block_size_(block_size < 1 ? 1 : block_size),
      before_refill_(std::move(before_refill)),
      block_(allocate_bytes(block_size_)),
      line_(allocate_bytes(k_max_line)) {}

void InputFile::open(std::unique_ptr<platform::File> file) {
  file_ = std::move(file);
  fill_block();
}

void InputFile::fill_block() {
  if (marker_seen_) return;
  // Output borrowed from this block must reach the system before the block is read over.
  if (before_refill_) before_refill_();
  const std::int64_t position = block_start_ + static_cast<std::int64_t>(valid_);
  valid_ = 0;
  next_ = 0;
  const std::size_t count = file_->read(position, {block_.get(), block_size_});
  block_start_ = position;
  valid_ = count;
  // The data ends at the first ^Z: the block is cut there, and no later block is read, so
  // every later read and end test meets the end again.
  if (const void* marker = std::memchr(block_.get(), k_eof_marker, valid_)) {
    valid_ = static_cast<std::size_t>(static_cast<const char*>(marker) - block_.get());
    marker_seen_ = true;
  }
}

bool InputFile::at_end() {
  if (next_ == valid_) fill_block();
  return next_ == valid_;
}

std::string_view InputFile::read_line() {
  std::size_t gathered = 0;
  for (;;) {
    if (next_ == valid_) {
      fill_block();
      if (next_ == valid_) {
        // The data ended before a line end: what was gathered is the last line.
        if (gathered == 0) fault::raise_fault(fault::k_fault_input_past_end);
        return {line_.get(), gathered};
      }
    }
    const char* start = block_.get() + next_;
    const std::size_t available = valid_ - next_;
    const auto* cr = static_cast<const char*>(std::memchr(start, k_cr, available));
    const std::size_t length = cr != nullptr ? static_cast<std::size_t>(cr - start) : available;
    if (gathered + length > k_max_line) fault::raise_fault(fault::k_fault_string_too_long);

    if (cr == nullptr) {
      std::memcpy(line_.get() + gathered, start, length);
      gathered += length;
      next_ = valid_;
      continue;
    }
    next_ += length + 1;
    if (next_ < valid_) {
      if (block_[next_] == k_lf) ++next_;
      if (gathered == 0) return {start, length};
      std::memcpy(line_.get() + gathered, start, length);
      return {line_.get(), gathered + length};
    }
    // The CR is the block's last byte: the LF that may go with it is in the next block, which
    // reads over this one, so the line is kept aside first.
    std::memcpy(line_.get() + gathered, start, length);
    gathered += length;
    fill_block();
    if (next_ < valid_ && block_[next_] == k_lf) ++next_;
    return {line_.get(), gathered};
  }
}

}  // namespace ulpurge::log
