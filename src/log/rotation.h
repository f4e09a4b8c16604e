#pragma once
// The backup rotation after the purge pass.

#include <functional>
#include <string_view>

#include "log/run_files.h"
#include "platform/folder.h"

namespace ulpurge::log {

// The parts of the rotation, in the order they run, for callers that name the place of a
// fault. Each is announced just before it runs; the delete only when there is a backup log.
inline constexpr int k_rotation_prepare = 0;   // the work file takes the log's mode, is synced
inline constexpr int k_rotation_check = 1;     // every step's conditions are checked
inline constexpr int k_rotation_delete = 2;    // the previous backup log is deleted
inline constexpr int k_rotation_growth = 3;    // lines appended meanwhile are purged on
inline constexpr int k_rotation_exchange = 4;  // the work file takes the log's name
inline constexpr int k_rotation_late = 5;      // lines that reached the old log after it
inline constexpr int k_rotation_backup = 6;    // the old log takes the backup log's name
inline constexpr int k_rotation_close = 7;     // the upload log and work file are closed

// Rounds of the purge pass over lines the board appended while the run ended, at most.
inline constexpr int k_growth_rounds = 16;
// Clock ticks that a line the board is still writing to the old log is given, after the new
// log has taken its name, before it is taken as it stands.
inline constexpr int k_late_line_ticks = 18;

// What the rotation needs of the purge pass, for the lines the board appends meanwhile.
struct PassOn {
  std::string_view target;
  std::function<void()> report_found;
  std::function<void()> between_blocks = {};  // as for Purge::pass
};

// What the rotation needs of the process around it while the log changes hands. Each may be
// left empty (nothing is held, nothing is waited for).
struct Handover {
  // Holds every signal that could end or stop the process until release_signals, which runs
  // on every way out once hold_signals has run and must not throw.
  std::function<void()> hold_signals = {};
  std::function<void()> release_signals = {};
  // Returns at the run's next clock tick.
  std::function<void()> wait_for_tick = {};
};

// Makes the work file (open) the upload log and the upload log (open) the
// backup log, discarding the previous backup log. In this order: the work file takes the
// upload log's permission bits (and owner and group where the process may) and its data is
// forced to stable storage; every condition of the steps is checked (check_rotation_names, on
// the folder's listing), so that a rotation that cannot finish changes nothing; the previous backup
// log is deleted; lines the board appended to the log since the pass read its end are purged
// on into the work file, synced, until the log no longer grows (at most k_growth_rounds
// rounds). Then the work file and the log exchange names in one step, so that the log's name
// never stands empty and everything the board opens by name from then on reaches the new
// log. What reached the old log after the last look is read through its open descriptor,
// purged by the same rules and appended to the new log a line to a write, then synced; a last
// line the board is still writing there is given k_late_line_ticks, then taken as it stands
// with CR LF. The old log, under the work file's name now, takes the backup log's name, and
// the folder is synced. Where the file system cannot exchange names, the log takes the
// backup's name first and the work file the log's after the late lines.
//
// From the exchange (or the first rename) to the last rename, signals are held (Handover),
// nothing is reported and the old log is kept read-only, so that a run cut off there leaves a
// read-only file that the next run refuses; the lines left out meanwhile are reported after.
// The upload log keeps its spelling on disk, and the backup log is spelled like it. A log
// that is shorter than what the pass read, or whose name stands for another file now, was cut
// or replaced by another program: 70, nothing renamed. Every failure raises its fault (a
// failure to get memory 7) and the steps after it are not performed. `at_step`, when given,
// is called with each k_rotation_ number just before that part runs.
void rotate(RunFiles& files, platform::Folder& folder, const PassOn& pass_on,
            const std::function<void(int substep)>& at_step = nullptr,
            const Handover& handover = {});

}  // namespace ulpurge::log
