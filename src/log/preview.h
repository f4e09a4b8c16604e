#pragma once
// A look at what a purge would remove, before anything is removed: the upload log found and
// read by the purge pass's own rules, every line that the pass would leave out handed to the
// caller, and the change check made as a run makes it. Nothing in the folder is opened for
// writing, locked or changed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "fault/fault.h"
#include "log/run_files.h"
#include "platform/folder.h"

namespace ulpurge::log {

// Where a run would meet the fault that the preview met.
enum class PreviewStop {
  none,
  upload_log,    // opening the upload log: a run ends with "No UPLOADLG.DEF File Found"
  change_check,  // taking the backup log's size
  pass,          // reading the upload log: a line over k_max_line bytes, a refused read
};

struct Preview {
  // The lines shown: exactly those that a purge of the log as it stands would remove.
  std::uint64_t found = 0;
  // The backup log has the upload log's size: a run would stop at the change check and remove
  // nothing.
  bool unchanged = false;
  PreviewStop stop = PreviewStop::none;
  std::optional<fault::Fault> fault;  // the fault met where `stop` says
  // For a stop in the pass: the offset in the upload log of the line it met the fault in.
  std::int64_t stopped_at = 0;
};

// Calls `show` with every line of the upload log that a purge for `target` (already formed as
// the run forms it) would remove, without its line end, in order. A fault in the change check
// still lets the lines be shown; one in the pass ends the preview there, the lines before it
// having been shown. `block_size` other than the real one is for tests.
Preview preview_purge(platform::Folder& folder, std::string_view target,
                      const std::function<void(std::string_view line)>& show,
                      std::size_t block_size = k_read_block_size);

}  // namespace ulpurge::log
