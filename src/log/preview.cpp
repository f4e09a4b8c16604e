/*
 * Scans the upload log with a receiver that writes nothing: lines to be removed are counted and
 * handed to the caller, kept ones are dropped. The log is opened first because both later steps
 * use it, then comes the change check, and the scan is last. Each step has its own catch, which
 * turns a fault into a stop in the result.
 */
#include "log/preview.h"

#include "log/change_check.h"
#include "log/input_file.h"
#include "log/name_matcher.h"

namespace ulpurge::log {
namespace {

// The purge pass without its output: the lines that it would leave out are shown, the rest
// only looked at, by the log's one scan.
struct Shower {
  const std::function<void(std::string_view)>& show;
  std::uint64_t& found_count;

  void kept_run(std::string_view) {}
  void kept_line(std::string_view, LineEnd) {}
  void found(std::string_view line) {
    ++found_count;
    show(line);
  }
  void before_read() {}
  void between_blocks() {}
};

void list_removed_lines(InputFile& log, std::string_view target,
                        const std::function<void(std::string_view)>& show, Preview& preview) {
  const NameMatcher matcher(target);
  // The count goes straight into `preview`, so a fault thrown in mid-scan leaves the number of
  // lines already shown.
  Shower shower{show, preview.found};
  log.scan(matcher, shower);
  // A last line without a line end is held back by the scan. It is judged here, after all the
  // others, so the order of the log is kept.
  if (const auto line = log.scan_held_line(matcher); line && line->found) shower.found(line->text);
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
    preview.unchanged = change_check(folder, log.file()) == Change::none;
  } catch (const fault::Fault& fault) {
    preview.stop = PreviewStop::change_check;
    preview.fault = fault;
  }
  try {
    list_removed_lines(log, target, show, preview);
  } catch (const fault::Fault& fault) {
    preview.stop = PreviewStop::pass;
    preview.fault = fault;
    preview.stopped_at = log.line_start();
  }
  return preview;
}

}  // namespace ulpurge::log
