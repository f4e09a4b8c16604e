#include "run/start_run.h"

#include <optional>
#include <utility>

#include "name/target_name.h"
#include "run/folder_lock.h"

namespace ulpurge::run {
namespace {

// Opens the terminal and gives the refusal of the first check that fails, if any.
std::optional<StartupRefusal> check_terminal(const HostProbe& probe, StartHost& host) {
  const ScreenSize size = host.open_terminal();
  return startup_check(probe, size.width, size.height);
}

Start refused(StartupRefusal refusal) {
  return {StartOutcome::refused, refusal.text, {}, std::move(refusal.reason)};
}

}  // namespace

Start start_run(std::string_view command_tail, const HostProbe& probe, platform::Folder& folder,
                platform::TickClock& clock, StartHost& host) {
  // The screen's size is weighed by the checks before anything is sent to the terminal.
  if (const auto refusal = check_terminal(probe, host)) return refused(*refusal);

  std::string target = name::target_name(command_tail);
  // One run at a time in the board's folder, taken before the screen is touched, so that a run
  // that waits neither clears the screen of the run it waits for nor takes that run's terminal
  // modes for its own.
  if (name::is_usable(target)) {
    const auto say_waiting = [&host] { host.say(waiting_line(host.lock_holder())); };
    switch (wait_for_folder(
        folder, clock, [&host] { return host.take_break_request(); }, say_waiting)) {
      case LockWait::broken:
        return {StartOutcome::broken, {}, {}};
      case LockWait::went_on_after_waiting:
        // The terminal's modes were the other run's while it lasted: taken now, as it left
        // them, and its size may have changed meanwhile.
        if (const auto refusal = check_terminal(probe, host)) return refused(*refusal);
        break;
      case LockWait::go_on:
        break;
    }
  }
  return {StartOutcome::run, {}, std::move(target)};
}

}  // namespace ulpurge::run
