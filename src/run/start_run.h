#pragma once
// The start of a run, once the command line has asked no question of its own: the start-up
// checks on the terminal as it is found, the target name formed from the command tail, and for
// a usable name the folder's lock. A run that had to wait for another run takes the terminal
// again as that run left it, and checks it once more.

#include <optional>
#include <string>
#include <string_view>

#include "platform/folder.h"
#include "platform/lock_table.h"
#include "platform/tick_clock.h"
#include "run/startup.h"

namespace ulpurge::run {

// The screen a run draws: the terminal's size, or the PC's 80 x 25 for plain lines.
struct ScreenSize {
  int width = 80;
  int height = 25;
};

// What the start needs of the process around it. main.cpp supplies the real one; tests a fake.
class StartHost {
 public:
  virtual ~StartHost() = default;
  // Opens the controlling terminal only to look at it, letting go of one opened before, and
  // gives the size of the screen a run would draw there. Nothing is sent to it.
  virtual ScreenSize open_terminal() = 0;
  // Whether the operator asked to break since the last call; the request is cleared.
  virtual bool take_break_request() = 0;
  // The process that holds the folder's lock, when the system tells.
  virtual std::optional<platform::LockHolder> lock_holder() = 0;
  // One line for the operator before the screen is drawn: on the terminal, or on standard
  // error when there is none.
  virtual void say(std::string_view line) = 0;
};

enum class StartOutcome {
  run,      // the run sequence follows, with the target name below
  refused,  // a start-up check failed: its text goes to standard output, nothing else happens
  broken,   // the operator broke the wait for the lock: nothing has been changed or shown
};

struct Start {
  StartOutcome outcome = StartOutcome::run;
  std::string_view refusal;  // for refused
  // For run: the name as the run's rules form it from the command tail, usable or not (the
  // run sequence shows the usage text for one that is not).
  std::string target;
  std::string reason = {};  // for refused: why, a line for standard error
};

// In this order: the terminal opened and checked; the target name formed; for a usable name the
// folder's lock, waited for a tick at a time, saying so once the wait has lasted about a second;
// after a wait, the terminal opened and checked again.
// The usage path takes no lock.
Start start_run(std::string_view command_tail, const HostProbe& probe, platform::Folder& folder,
                platform::TickClock& clock, StartHost& host);

}  // namespace ulpurge::run
