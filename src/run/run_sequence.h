#pragma once
// One run: the fixed sequence from the cleared screen to the common exit, the fault traps that
// redirect it, the handlers they lead to, the break check and the end sequence.
//
// Every ending (a break, the usage path, the equal-size stop, a handler, the common exit, the
// fatal fault report) throws fault::Ending once it has shown what it shows. execute() is the
// top of the run: it catches the ending there, with every frame of the steps unwound (the
// purge pass, the rotation and their guards included), runs the end sequence once, and
// returns. What is left of the end (the sound stopped, the terminal handed back, the handlers
// taken away, the exit) is done by the owners' destructors and by the program's top.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/sound.h"
#include "fault/fault.h"
#include "log/rotation.h"
#include "log/run_files.h"
#include "platform/folder.h"
#include "run/fault_trap.h"
#include "run/host.h"

namespace ulpurge::run {

inline constexpr std::string_view k_banner =
    " * ULPURGE v3.0 *  removes a user's uploads from the board's upload log";

struct RunServices {
  console::Console& console;
  console::Sound& sound;
  log::RunFiles& files;
  platform::Folder& folder;
  Host& host;
  // What the rotation needs of the process while the log changes hands: its signals held,
  // and the clock to give a line the board is still writing a little time.
  log::Handover handover = {};
};

// How a run ended, for the program's top.
struct RunEnd {
  // broken: the operator's break request ended it, and the process ends by SIGINT.
  fault::EndingKind kind = fault::EndingKind::ended;
  // For standard error, in order, once the terminal has been handed back (or after the plain
  // display's last line): why each failure happened, and any other word for after the screen.
  std::vector<std::string> after_end;
};

class RunSequence {
 public:
  explicit RunSequence(RunServices services);

  // Runs from the first break check to the end sequence (the files closed) and returns how
  // the run ended. `target` is the name formed from the command tail (name::target_name); one
  // that is not usable takes the usage path.
  RunEnd execute(std::string target);

 private:
  // The fault trap: the steps, and the handler each fault goes to; ends by fault::Ending.
  [[noreturn]] void trap_faults(std::string&& target);
  [[noreturn]] void steps(std::string&& target);
  [[noreturn]] void usage_path();
  [[noreturn]] void missing_log_handler();
  [[noreturn]] void rotation_handler();
  [[noreturn]] void common_exit();
  [[noreturn]] void fatal_report();
  // Leaves for the top of the run, which runs the end sequence.
  [[noreturn]] static void end_run(fault::EndingKind kind);
  void end_sequence() noexcept;

  // Queues a line for standard error after the terminal is back (RunEnd::after_end); a line
  // already queued is not queued again. For whatever the run has to say once the screen is
  // done: the reason of a fault, and of a failure that did not end the run.
  void say_after_end(std::string line);
  // The reason line of `fault`, told by the step in force when the fault carries no reason.
  void say_why(const fault::Fault& fault);

  // A console message: the break check, the text, a line end.
  void message(std::string_view text);
  // `count` messages of the same text, each break-checked as its own, shown together; those
  // before a break are shown, and `shown` counts them.
  void messages(std::string_view text, std::size_t count, std::size_t& shown);
  void break_check();
  // The sound's waits, each after everything printed so far has been shown.
  void beep();
  void pause(double seconds);
  void wait_for_silence();
  void at(std::int32_t place) { place_ = place; }

  RunServices services_;
  FaultState faults_;
  std::string target_;
  std::int32_t place_ = 0;
  std::vector<std::string> after_end_;
};

}  // namespace ulpurge::run
