#pragma once
// The backup rotation after the purge pass.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fault/fault.h"
#include "log/rotation_record.h"
#include "log/run_files.h"
#include "platform/folder.h"

namespace ulpurge::log {

// The parts of the rotation, in the order they run. Those up to the exchange are announced
// just before they run; the later ones only name where a failure stopped the rotation.
// Where the file system refuses the exchange, the copy follows the late lines.
enum class RotationStep {
  prepare,   // the work file takes the log's mode, owner, group and access list; synced
  check,     // every name the rotation needs is checked
  backup,    // the work file takes the backup log's name, replacing the previous backup
  growth,    // lines appended meanwhile are purged on until the log is quiet
  exchange,  // the backup's and the log's names are exchanged
  late,      // lines that reached the old log after the last look
  copy,      // without the exchange: the old log copied into the backup log
  close,     // the upload log and the new log are closed
};

// A last line without its line end is one the board may still be writing while the file
// changed within this many seconds: it is waited for, tick by tick, until it ends or the file
// has been still that long; a file that has been still longer costs no wait. A board that
// pauses up to a second between the two parts of a line is waited for, with room to spare for
// a busy machine. The most ticks
// that wait takes. Where the file system does not say when the file last changed, the fixed
// spells below decide instead.
inline constexpr double k_still_seconds = 1.5;
inline constexpr int k_line_wait_ticks = 40;
// Rounds of the purge pass over lines the board appended while the run ended, at most.
inline constexpr int k_growth_rounds = 16;
// Ticks without growth after which a log that grew, and ends at a line end, counts as quiet;
// and the most ticks the growth rounds wait for that, all told.
inline constexpr int k_quiet_ticks = 2;
inline constexpr int k_growth_wait_ticks = 18;
// Ticks that a line the board is still writing to the old log is waited for, once the new log
// has the log's name (while the new log is as the run left it).
inline constexpr int k_late_line_ticks = 18;
// Where the run can pause for less than a tick (Handover::pause): the most looks, a pause
// apart, for a moment when a board that never goes quiet is between two lines, just before the
// exchange; and the most pauses that a line still being written to the old log is waited for.
inline constexpr int k_settle_looks = 400;
inline constexpr int k_late_line_pauses = 4000;
// How long the new log must stay exactly as the run left it, right before the late lines are
// appended to it: a board that had already sought its end writes within that spell, and its
// line then comes first, with the late lines left in the backup log, instead of landing over
// them. It is waited for in full even once the new log has changed, for a board that opened the
// old log by its name just before the names changed writes there within it, and that line is
// counted too; where the names cannot be exchanged, also when nothing came late, for the old
// log has no name then and only this run can still read it. In ticks, and in pauses where the
// run can pause for less than a tick.
inline constexpr int k_append_spell_ticks = 2;
inline constexpr int k_append_spell_pauses = 1000;

// What the rotation needs of the purge pass, for the lines the board appends meanwhile.
struct PassOn {
  std::string_view target;
  std::function<void()> report_found;
  std::function<void()> between_blocks = {};  // as for Purge::pass
};

// What the rotation needs of the process around it while the log changes hands. Each may be
// left empty (nothing is held, nothing is waited for).
struct Handover {
  // Holds every asynchronous signal until release_signals, which runs on every way out once
  // hold_signals has run and must not throw.
  std::function<void()> hold_signals = {};
  std::function<void()> release_signals = {};
  // Returns at the run's next clock tick.
  std::function<void()> wait_for_tick = {};
  // Returns after a short pause, a tenth of a millisecond or so: a board that writes a line
  // every millisecond is looked at between its writes. Left empty, the tick is waited for
  // instead, and a busy board's log is taken at the end of the growth rounds as it stands.
  std::function<void()> pause = {};
};

// A failure after the new log took the log's name, which nothing can undo any more: the
// part it stopped, the file it was working on (as named on disk) and the fault raised.
struct RotationFailure {
  RotationStep step = RotationStep::late;
  std::string file;
  fault::Fault fault;
};

// How a rotation that made the new log the upload log ended.
struct RotationResult {
  // Lines that reached the old log after the last look and are in the backup log only: the
  // new log had changed meanwhile, a line stayed unfinished, or the late lines failed.
  int lines_left_in_backup = 0;
  // The backup log's name on disk, where those lines are.
  std::string backup_log;
  // Whether a record of those lines was kept with the backup log: the next run puts them
  // into the log, in their place, before it replaces the backup.
  bool next_run_carries = false;
  // The target's lines among the late lines, left out of the new log: for the run to report
  // once it has taken the result.
  int late_found = 0;
  // The first failure after the new log took the log's name; nothing when there was none.
  std::optional<RotationFailure> failure;
};

// Makes the work file (open) the upload log and the upload log (open) the backup log, in the
// order of RotationStep. At every instant the log's name stands for a complete log, and the
// work file's name never for the old log, so a run cut anywhere needs nothing but the next
// run. Every line the board appended meanwhile ends up in the new log, in order and whole, or
// (a race the board's own writes decide) in the backup log only, counted in the result.
//
// Until the new log has the log's name, a failure raises its fault (a failure to get memory 7)
// and leaves the log as it was; the work file gets its own mode back. A log that is shorter
// than what the pass read, or whose name stands for another file now, was cut or replaced by
// another program: 70. From the moment the new log has the log's name, rotate only gathers
// facts and hands them back: nothing is raised, the first failure is in the result, and no
// callback of the caller's that could raise or end the run is called any more (neither
// pass_on nor at_step; only the handover's, which cannot). What is left to tell (the target's
// late lines, the lines in the backup only, the failure) the caller tells once it has the
// result, so that a break acted on while telling it loses none of it.
// `at_step`, when given, is called with each step up to the exchange, just before it runs.
RotationResult rotate(RunFiles& files, platform::Folder& folder, const PassOn& pass_on,
                      const std::function<void(RotationStep)>& at_step = nullptr,
                      const Handover& handover = {});

}  // namespace ulpurge::log
