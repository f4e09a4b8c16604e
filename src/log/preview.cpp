#include "log/preview.h"

#include <memory>

#include "log/input_file.h"
#include "log/kept_lines.h"
#include "log/name_matcher.h"
#include "log/whole_lines.h"

namespace ulpurge::log {
namespace {

// The change check as a run makes it: a backup log among the normal files whose size is the
// upload log's stops the run. Nothing is read from the backup log.
bool backup_has_same_size(platform::Folder& folder, platform::File& upload_log) {
  if (folder.lookup(k_backup_log_name) != k_backup_log_name) return false;
  const std::unique_ptr<platform::File> backup_log = folder.open_input(k_backup_log_name);
  return upload_log.size() == backup_log->size();
}

// Where the next line read from `log` starts.
std::int64_t next_line_offset(InputFile& log) {
  return log.read_through() - static_cast<std::int64_t>(log.unread_block().size());
}

// The purge pass without its output: the lines that it would leave out are shown, the rest
// only looked at, by the same fast lane and the same line reader.
void list_removed_lines(InputFile& log, std::string_view target,
                        const std::function<void(std::string_view)>& show, Preview& preview,
                        std::int64_t& line_start) {
  const NameMatcher matcher(target);
  const KeptLineSkipper skip_kept = kept_line_skipper();
  for (;;) {
    line_start = next_line_offset(log);
    if (log.at_end()) return;
    const std::string_view data = log.unread_block();
    const std::size_t taken =
        take_whole_lines(data, matcher, skip_kept, [&](std::size_t start, std::size_t end, auto) {
          ++preview.found;
          show(data.substr(start, end - start));
        }).position;
    if (taken > 0) {
      log.consume(taken);
      continue;
    }
    line_start = next_line_offset(log);
    const std::string_view line = log.read_line();
    if (matcher.matches(line)) {
      ++preview.found;
      show(line);
    }
  }
}

}  // namespace

Preview preview_purge(platform::Folder& folder, std::string_view target,
                      const std::function<void(std::string_view line)>& show,
                      std::size_t block_size) {
  Preview preview;
  InputFile log(block_size);
  try {
    log.open(folder.open_input(k_upload_log_name));
  } catch (const fault::Fault& fault) {
    preview.stop = PreviewStop::upload_log;
    preview.fault = fault;
    return preview;
  }
  try {
    preview.unchanged = backup_has_same_size(folder, log.file());
  } catch (const fault::Fault& fault) {
    preview.stop = PreviewStop::change_check;
    preview.fault = fault;
  }
  std::int64_t line_start = 0;
  try {
    list_removed_lines(log, target, show, preview, line_start);
  } catch (const fault::Fault& fault) {
    preview.stop = PreviewStop::pass;
    preview.fault = fault;
    preview.stopped_at = line_start;
  }
  return preview;
}

}  // namespace ulpurge::log
