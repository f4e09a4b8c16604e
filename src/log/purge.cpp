#include "log/purge.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ulpurge::log {
namespace {

// The name field starts at column 20, that is after 19 bytes.
constexpr std::size_t k_name_column = 19;

// The first byte is tested on its own: most lines differ there, and a call to compare the
// rest would cost more than the test.
bool name_field_matches(std::string_view line, std::string_view target) {
  return line.size() >= k_name_column + target.size() &&
         (target.empty() || line[k_name_column] == target[0]) &&
         std::memcmp(line.data() + k_name_column, target.data(), target.size()) == 0;
}

// Finds the CRs of a read block. Lines are short, so one search per line would cost more in
// calls than in bytes; instead each 64 bytes are looked at once, as a mask with one bit per
// CR, and a line end is then found with a bit scan.
class CrFinder {
 public:
  static constexpr std::size_t k_none = static_cast<std::size_t>(-1);

  explicit CrFinder(std::string_view data) : data_(data) { load(0); }

  // The position of the first CR at or after `from`, or k_none.
  std::size_t next(std::size_t from) {
    if (from >= chunk_ + 64 || from < chunk_) load(from & ~std::size_t{63});
    std::uint64_t mask = mask_ & (~std::uint64_t{0} << (from - chunk_));
    while (mask == 0) {
      if (chunk_ + 64 >= data_.size()) return k_none;
      load(chunk_ + 64);
      mask = mask_;
    }
    return chunk_ + static_cast<std::size_t>(std::countr_zero(mask));
  }

 private:
  void load(std::size_t chunk) {
    chunk_ = chunk;
    const char* bytes = data_.data() + chunk;
    const std::size_t count = std::min<std::size_t>(64, data_.size() - chunk);
    mask_ = 0;
#if defined(__SSE2__)
    if (count == 64) {
      const __m128i cr = _mm_set1_epi8('\r');
      for (int part = 0; part < 4; ++part) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
        const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)));
        mask_ |= std::uint64_t{bits} << (16 * part);
      }
      return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] == '\r') mask_ |= std::uint64_t{1} << i;
    }
  }

  std::string_view data_;
  std::size_t chunk_ = 0;
  std::uint64_t mask_ = 0;
};

// Whole lines that end in CR LF inside the current read block: kept ones are handed on as a
// run straight from the block, and each dropped one ends the run. Gives false when the first
// unread line needs the line reader (another line end, a line that leaves the block, an
// overlong line), which then takes that one line.
bool copy_block_lines(TextFiles& files, std::string_view target,
                      const std::function<void()>& report_found) {
  const std::string_view data = files.unread_block(k_upload_log);
  CrFinder finder(data);
  std::size_t run_start = 0;
  std::size_t position = 0;
  for (;;) {
    const std::size_t line_end = finder.next(position);
    if (line_end == CrFinder::k_none) break;
    if (line_end + 1 == data.size() || data[line_end + 1] != '\n' ||
        line_end - position > k_max_line) {
      break;
    }
    const std::size_t line_start = position;
    position = line_end + 2;
    if (name_field_matches(data.substr(line_start, line_end - line_start), target)) {
      files.write_raw(k_work_file, data.substr(run_start, line_start - run_start));
      files.consume(k_upload_log, position - run_start);
      run_start = position;
      report_found();
    }
  }
  files.write_raw(k_work_file, data.substr(run_start, position - run_start));
  files.consume(k_upload_log, position - run_start);
  return position > 0;
}

}  // namespace

void purge_pass(TextFiles& files, std::string_view target,
                const std::function<void()>& report_found,
                const std::function<void()>& between_blocks) {
  while (!files.at_end(k_upload_log)) {
    if (between_blocks) between_blocks();
    if (copy_block_lines(files, target, report_found)) continue;
    const std::string_view line = files.read_line(k_upload_log);
    if (name_field_matches(line, target)) {
      report_found();
    } else {
      files.write_line(k_work_file, line);
    }
  }
  // Everything kept is with the system before the pass ends, so that a full disk is met here
  // and not later by a close.
  files.flush(k_work_file);
}

}  // namespace ulpurge::log
