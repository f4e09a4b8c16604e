#include "run/folder_lock.h"

namespace ulpurge::run {

LockWait wait_for_folder(platform::Folder& folder, platform::TickClock& clock,
                         const std::function<bool()>& break_requested) {
  bool waited = false;
  for (;;) {
    if (break_requested()) return LockWait::broken;
    if (folder.try_lock() != platform::LockResult::held_elsewhere) {
      return waited ? LockWait::went_on_after_waiting : LockWait::go_on;
    }
    waited = true;
    clock.wait_for_change();
  }
}

}  // namespace ulpurge::run
