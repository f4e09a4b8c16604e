#include "log/purge.h"

#include <cstring>

namespace ulpurge::log {
namespace {

// The name field starts at column 20, that is after 19 bytes.
constexpr std::size_t k_name_column = 19;

bool name_field_matches(std::string_view line, std::string_view target) {
  return line.size() >= k_name_column + target.size() &&
         std::memcmp(line.data() + k_name_column, target.data(), target.size()) == 0;
}

// Whole lines that end in CR LF inside the current read block: kept ones are handed on as a
// run straight from the block, and each dropped one ends the run. Gives false when the first
// unread line needs the line reader (another line end, a line that leaves the block, an
// overlong line), which then takes that one line.
bool copy_block_lines(TextFiles& files, std::string_view target,
                      const std::function<void()>& report_found) {
  const std::string_view data = files.unread_block(k_upload_log);
  std::size_t run_start = 0;
  std::size_t position = 0;
  for (;;) {
    const void* cr = std::memchr(data.data() + position, '\r', data.size() - position);
    if (cr == nullptr) break;
    const auto line_end = static_cast<std::size_t>(static_cast<const char*>(cr) - data.data());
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
      files.flush(k_work_file);
      report_found();
    }
  }
  files.write_raw(k_work_file, data.substr(run_start, position - run_start));
  files.consume(k_upload_log, position - run_start);
  return position > 0;
}

}  // namespace

void purge_pass(TextFiles& files, std::string_view target,
                const std::function<void()>& report_found) {
  while (!files.at_end(k_upload_log)) {
    if (copy_block_lines(files, target, report_found)) continue;
    const std::string_view line = files.read_line(k_upload_log);
    if (name_field_matches(line, target)) {
      files.flush(k_work_file);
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
