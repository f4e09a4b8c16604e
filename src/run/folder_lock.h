#pragma once
// One run at a time per board folder. Two runs at once would cut each other's work file and
// rotate each other's result away; so a run takes the folder's lock before it opens the upload
// log, and a second run waits for it, then runs as if it had started after the first ended.

#include <functional>
#include <optional>
#include <string>

#include "platform/folder.h"
#include "platform/lock_table.h"
#include "platform/tick_clock.h"

namespace ulpurge::run {

enum class LockWait {
  go_on,  // the lock is this run's, or the folder cannot be locked here: the run goes on
  went_on_after_waiting,  // as go_on, after another run held the lock for a while
  broken,                 // the operator broke the wait: the run ends with nothing changed
};

// How many clock ticks a run waits for the lock before it says that it waits: about a second.
inline constexpr int k_ticks_before_saying = 18;

// Tries the lock, and while another run holds it tries again at every clock tick, checking
// `break_requested` before each try, so that a break ends the wait at once. Once it has waited
// k_ticks_before_saying ticks, `say_waiting` is called, once.
LockWait wait_for_folder(platform::Folder& folder, platform::TickClock& clock,
                         const std::function<bool()>& break_requested,
                         const std::function<void()>& say_waiting = {});

// The line a waiting run shows: what holds the folder, as far as the system tells (another run
// of this program, or another program by its command name, with its process id), and how to
// give up.
std::string waiting_line(const std::optional<platform::LockHolder>& holder);

}  // namespace ulpurge::run
