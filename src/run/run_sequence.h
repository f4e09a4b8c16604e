#pragma once
// One run: the fixed sequence from the cleared screen to the common exit, the fault traps that
// redirect it, the handlers they lead to, the break check and the end sequence.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/sound.h"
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

class RunSequence {
 public:
  explicit RunSequence(RunServices services);

  // Runs from the first break check to the end sequence; never returns. `target` is the name
  // formed from the command tail (name::target_name); one that is not usable takes the usage
  // path.
  [[noreturn]] void execute(std::string target);

 private:
  [[noreturn]] void steps(std::string&& target);
  [[noreturn]] void usage_path();
  [[noreturn]] void missing_log_handler();
  [[noreturn]] void rotation_handler();
  [[noreturn]] void common_exit();
  [[noreturn]] void fatal_report();
  [[noreturn]] void end_sequence();

  // A console message: the break check, the text, a line end.
  void message(std::string_view text);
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
};

}  // namespace ulpurge::run
