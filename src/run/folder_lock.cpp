#include "run/folder_lock.h"

#include "run/texts.h"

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

namespace {

// The command name a run of this program has.
constexpr std::string_view k_own_command = "ulpurge";

// Another program's command name as it may be shown: any process may give itself any name, and
// no byte of it reaches the terminal as a control.
std::string shown_command(std::string_view command) {
  std::string shown(command);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace

std::string waiting_line(const std::optional<platform::LockHolder>& holder) {
  std::string line(k_program_prefix);
  if (!holder) {
    line += "another run ";
  } else {
    const std::string process = "(process " + std::to_string(holder->process) + ")";
    if (holder->command == k_own_command) {
      line += "another run " + process + " ";
    } else if (holder->command.empty()) {
      line += "process " + std::to_string(holder->process) + " ";
    } else {
      line += "another program, " + shown_command(holder->command) + " " + process + ", ";
    }
  }
  line += "holds this folder; waiting for it (Ctrl+C gives up)";
  return line;
}

}  // namespace ulpurge::run
