#pragma once
// Why a run failed, said once the terminal has been handed back: one line for standard error,
// "ulpurge: " + what failed (the step and the file or folder, by name) + ": " + the system's
// words, and, where there is one, the remedy in a few words in brackets. No fault number: the
// screen keeps the board's own words ("error!"), and this line says what they meant.

#include <cstddef>
#include <string>
#include <string_view>

#include "fault/fault.h"
#include "platform/host_probe.h"

namespace ulpurge::run {

// The line for `fault`. A fault that carries no reason is told by `step`, what the run was
// doing ("cannot purge the upload log UPLOADLG.DEF"), and what its number stands for.
std::string reason_line(const fault::Fault& fault, std::string_view step);

// What stopped the step, as the reason line says it: the system's words for its error, or the
// program's own for a rule it refused by. The one wording of a failure's cause, for the
// preview's lines as for the reason line.
std::string cause_words(const fault::Fault& fault);
// "longer than 32,750 bytes": how the texts say that a line is over the length limit.
std::string too_long_words();

// The notice of a run that completed but left `lines` late lines (the board logged them while
// the log changed hands) in the backup log `backup_name` only.
std::string left_in_backup_line(int lines, std::string_view backup_name);
// The same where a record of them was kept with the backup log: the next run puts them in.
std::string kept_for_next_run_line(int lines, std::string_view backup_name);
std::string backup_still_written_line(std::string_view backup_name);

// The notice of a completed run that removed no line of `target`: the backup log
// `backup_name` now holds the log as it was, and the backup before it, where `had_backup`, is
// gone. A byte of the name that is not printable ASCII is shown as \xHH.
std::string nothing_found_line(std::string_view target, std::string_view backup_name,
                               bool had_backup);

// The lines of the start-up refusals: a screen over the largest side a run draws, `bytes` of
// memory (and the threads' stacks) that cannot be had, threads that a limit keeps from being
// started (the line names that limit), a kernel or a processor that lacks what the program
// needs.
std::string screen_too_large_line(int width, int height);
std::string no_memory_line(std::size_t bytes = 0);  // 0: the amount is not known
// The same with the amount not known, as a text that needs no memory of its own: for a run
// whose very first allocation was refused.
inline constexpr std::string_view k_no_memory_line =
    "ulpurge: cannot reserve the memory and the tone's thread that a run needs: Cannot allocate "
    "memory (raise the memory limit)";
std::string no_threads_line(platform::ThreadLimit limit);
std::string no_file_layer_line();
std::string no_processor_line();

}  // namespace ulpurge::run
