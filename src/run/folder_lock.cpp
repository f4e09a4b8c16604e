/*
 * Alternates a break check, a lock try and one clock tick until the try stops finding the lock
 * held elsewhere or a break is asked for.
 */
#include "run/folder_lock.h"

namespace ulpurge::run {

LockWait wait_for_folder(platform::Folder& folder, platform::TickClock& clock,
                         const std::function<bool()>& break_requested,
                         const std::function<void()>& say_waiting) {
  int waits = 0;
  for (;;) {
    if (break_requested()) return LockWait::broken;
    if (folder.try_lock() != platform::LockResult::held_elsewhere) {
      return waits > 0 ? LockWait::went_on_after_waiting : LockWait::go_on;
    }
    // Only one pass can match: with 18 ticks waited, the 19th try has just failed.
    if (waits == k_ticks_before_saying && say_waiting) say_waiting();
    ++waits;
    clock.wait_for_change();
  }
}

std::string waiting_line(std::optional<pid_t> holder) {
  std::string line = "ulpurge: another run ";
  if (holder) line += "(process " + std::to_string(*holder) + ") ";
  line += "holds this folder; waiting for it (Ctrl+C gives up)";
  return line;
}

}  // namespace ulpurge::run
