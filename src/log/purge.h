#pragma once
// The purge pass: copies the upload log (file 1) into the work file (file 2), leaving out
// every line whose name field, from column 20 and as long as the target name, equals it.

#include <functional>
#include <string_view>

#include "log/text_files.h"

namespace ulpurge::log {

// Calls `report_found` once for every line left out, and `between_blocks` (when given) between
// lines, at least once for every block read, so that the caller can look after the screen during a
// long pass. The pass goes as far as the log holds whole lines for now: a last line that the
// physical end cuts is held back, and a later call, once the log has grown, goes on from where this
// one stopped, by the same rules.
void purge_pass(TextFiles& files, std::string_view target,
                const std::function<void()>& report_found,
                const std::function<void()>& between_blocks = {});

// Once the log is taken to have stopped growing: the line held back at its end, if any, is
// purged as the last line, which is written with CR LF when it is kept.
void purge_last_line(TextFiles& files, std::string_view target,
                     const std::function<void()>& report_found);

}  // namespace ulpurge::log
