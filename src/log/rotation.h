#pragma once
// The change check before the purge pass and the backup rotation after it.

#include <functional>

#include "log/text_files.h"

namespace ulpurge::log {

enum class Change { none, some };

// Compares the sizes of the upload log and the backup log (file 3 when it exists). On
// Change::none, files 1 and 3 are left open for the end sequence.
Change change_check(TextFiles& files);

// Closes files 1 and 2 and makes the work file the upload log and the old log the backup.
// `at_operation` is told the number (1 to 5) of each operation before it starts, so that a
// fault can be placed.
void rotate(TextFiles& files, const std::function<void(int operation)>& at_operation);

}  // namespace ulpurge::log
