#pragma once
// The change check before the purge pass and the backup rotation after it.

#include <functional>

#include "log/text_files.h"
#include "platform/folder.h"

namespace ulpurge::log {

enum class Change { none, some };

// Looks up the backup log among normal files; when there is one, opens it as file 3 and
// compares its size with the upload log's (file 1). Change::none when the sizes are equal:
// files 1 and 3 are then left open for the end sequence. Change::some when there is no backup
// log or the sizes differ: file 3 is closed again (or was never opened).
Change change_check(TextFiles& files, platform::Folder& folder);

// The parts of the rotation, in the order they run, for callers that name the place of a
// fault. Each is announced just before it runs; the delete only when there is a backup log.
inline constexpr int k_rotation_prepare = 0;        // the work file takes the log's mode, is synced
inline constexpr int k_rotation_close = 1;          // files 1 and 2 are closed
inline constexpr int k_rotation_lookup = 2;         // the backup log is looked up
inline constexpr int k_rotation_delete = 3;         // the previous backup log is deleted
inline constexpr int k_rotation_first_rename = 4;   // the upload log becomes the backup log
inline constexpr int k_rotation_second_rename = 5;  // the work file becomes the upload log

// Makes the work file (file 2, open) the upload log and the upload log (file 1, open) the
// backup log, discarding the previous backup log. Before anything is renamed the work file
// takes the upload log's permission bits (and owner and group where the process may) and its
// data is forced to stable storage; the folder is synced after the renames. Every failure
// raises its fault and the steps after it are not performed. `at_step`, when given, is called
// with each k_rotation_ number just before that part runs.
void rotate(TextFiles& files, platform::Folder& folder,
            const std::function<void(int substep)>& at_step = nullptr);

}  // namespace ulpurge::log
