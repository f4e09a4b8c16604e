#pragma once
// The change check before the purge pass and the backup rotation after it.

#include <functional>
#include <string_view>

#include "log/run_files.h"
#include "platform/folder.h"

namespace ulpurge::log {

enum class Change { none, some };

// Looks up the backup log among normal files; when there is one, opens it and compares its
// size with the upload log's (open). Change::none when the sizes are equal: both logs are then
// left open for the end sequence. Change::some when there is no backup log or the sizes
// differ: the backup log is closed again (or was never opened).
Change change_check(RunFiles& files, platform::Folder& folder);

// The parts of the rotation, in the order they run, for callers that name the place of a
// fault. Each is announced just before it runs; the delete only when there is a backup log.
inline constexpr int k_rotation_prepare = 0;        // the work file takes the log's mode, is synced
inline constexpr int k_rotation_check = 1;          // every step's conditions are checked
inline constexpr int k_rotation_growth = 2;         // lines appended meanwhile are purged on
inline constexpr int k_rotation_close = 3;          // the upload log and work file are closed
inline constexpr int k_rotation_delete = 4;         // the previous backup log is deleted
inline constexpr int k_rotation_first_rename = 5;   // the upload log becomes the backup log
inline constexpr int k_rotation_second_rename = 6;  // the work file becomes the upload log

// Rounds of the purge pass over lines the board appended while the run ended, at most.
inline constexpr int k_growth_rounds = 16;

// What the rotation needs of the purge pass, for the lines the board appends meanwhile.
struct PassOn {
  std::string_view target;
  std::function<void()> report_found;
  std::function<void()> between_blocks = {};  // as for Purge::pass
};

// Makes the work file (open) the upload log and the upload log (open) the backup log, discarding
// the previous backup log. In this order: the work file takes the upload log's permission bits (and
// owner and group where the process may) and its data is forced to stable storage; every condition
// of the delete and the two renames is checked (platform::Folder::check_rotation), so that a
// rotation that cannot finish changes nothing; lines the board appended to the log since the pass
// read its end are purged on into the work file, synced, until the log no longer grows (at most
// k_growth_rounds rounds), and the line held back at its end then goes in as the last line; then
// the closes, the delete and the two renames, with nothing looked up in between, and the folder
// synced after. The upload log keeps its spelling on disk, and the backup log is spelled like it. A
// log that is shorter than what the pass read, or whose name stands for another file now, was cut
// or replaced by another program: 70, nothing renamed. Every failure raises its fault and the steps
// after it are not performed. `at_step`, when given, is called with each k_rotation_ number just
// before that part runs.
void rotate(RunFiles& files, platform::Folder& folder, const PassOn& pass_on,
            const std::function<void(int substep)>& at_step = nullptr);

}  // namespace ulpurge::log
