#pragma once
// The purge pass: copies the upload log (file 1) into the work file (file 2), leaving out
// every line whose name field, from column 20 and as long as the target name, equals it.

#include <functional>
#include <string_view>

#include "log/text_files.h"

namespace ulpurge::log {

// Calls `report_found` once for every line left out, after all kept lines before it have been
// handed to the system, and `between_blocks` (when given) between lines, at least once for
// every block read, so that the caller can look after the screen during a long pass.
void purge_pass(TextFiles& files, std::string_view target,
                const std::function<void()>& report_found,
                const std::function<void()>& between_blocks = {});

}  // namespace ulpurge::log
