#include "log/purge.h"

#include "log/kept_lines.h"
#include "log/line_ends.h"
#include "log/name_matcher.h"

namespace ulpurge::log {
namespace {

// Whole lines inside the current read block that end as they will be written (CR LF, or a
// lone LF): kept ones are handed on as a run straight from the block, and each dropped one
// ends the run. The lines that are plainly kept are passed over in bulk; the rest are taken one
// at a time. Gives false when the first unread line needs the line reader (a lone CR, a line
// that leaves the block, an overlong line), which then takes that one line.
bool copy_block_lines(TextFiles& files, const NameMatcher& matcher, KeptLineSkipper skip_kept,
                      const std::function<void()>& report_found) {
  const std::string_view data = files.unread_block(k_upload_log);
  LineEndFinder finder(data);
  std::size_t run_start = 0;
  std::size_t position = 0;
  for (;;) {
    position = skip_kept(data, position, matcher);
    const std::size_t line_end = finder.next(position);
    if (line_end == LineEndFinder::k_none || line_end - position > k_max_line) break;
    std::size_t next = line_end + 1;
    if (data[line_end] == '\r') {
      if (next == data.size() || data[next] != '\n') break;
      ++next;
    }
    const std::size_t line_start = position;
    position = next;
    if (matcher.matches(data.substr(line_start, line_end - line_start))) {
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

void purge_line(TextFiles& files, std::string_view line, const NameMatcher& matcher,
                const std::function<void()>& report_found) {
  if (matcher.matches(line)) {
    report_found();
  } else {
    files.write_line(k_work_file, line, files.line_end(k_upload_log));
  }
}

}  // namespace

void purge_pass(TextFiles& files, std::string_view target,
                const std::function<void()>& report_found,
                const std::function<void()>& between_blocks) {
  const NameMatcher matcher(target);
  const KeptLineSkipper skip_kept = kept_line_skipper();
  while (!files.at_end(k_upload_log)) {
    if (between_blocks) between_blocks();
    if (copy_block_lines(files, matcher, skip_kept, report_found)) continue;
    const auto line = files.next_line(k_upload_log);
    if (!line) break;
    purge_line(files, *line, matcher, report_found);
  }
  // Everything kept is with the system before the pass ends, so that a full disk is met here
  // and not later by a close.
  files.flush(k_work_file);
}

void purge_last_line(TextFiles& files, std::string_view target,
                     const std::function<void()>& report_found) {
  if (const auto line = files.take_held_line(k_upload_log)) {
    purge_line(files, *line, NameMatcher(target), report_found);
  }
  files.flush(k_work_file);
}

}  // namespace ulpurge::log
