#pragma once
// The change check before the purge pass: whether the upload log has the backup log's size,
// the backup log being the upload log as the last completed rotation left it. Only the sizes
// are compared; nothing is read from the backup log. The run and the preview both decide by
// this one rule.

#include "platform/folder.h"

namespace ulpurge::log {

enum class Change { none, some };

// Looks up the backup log among the normal files; when there is one, takes the upload log's
// size (`upload_log`, open), then the backup log's, and compares them exactly. Change::none
// when they are equal: a run then stops and removes nothing. Change::some when there is no
// backup log or the sizes differ. A refused size raises its fault.
Change change_check(platform::Folder& folder, platform::File& upload_log);

}  // namespace ulpurge::log
