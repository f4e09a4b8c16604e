#pragma once
// The program's signal handlers: the interrupt key becomes the break request, acted on at the
// next message; a request to terminate or a hang-up puts the terminal back before the process
// dies of it; the stop key puts it back while the run is stopped and asks for the screen to be
// drawn again when it continues; a file-size limit shows up as a short write and a closed
// standard error as lost messages, instead of killing the process; and a run in the background
// is never stopped by its own terminal calls.

#include <csignal>

#include "platform/terminal.h"

namespace ulpurge::platform {

class SignalHandlers {
 public:
  SignalHandlers();   // installs
  ~SignalHandlers();  // removes, if not done yet
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

  // Puts back the handlers that were in place before. Idempotent.
  void remove();

  // Reads and clears the break request.
  static bool take_break_request();
  static void clear_break_request();

  // Whether the run was stopped and continued since the last call, while the terminal restore
  // was armed: the shell may have written over the screen, which wants drawing again. Cleared.
  static bool take_repaint_request();

  // What a terminating signal restores: the terminal's descriptor and its saved settings.
  // Until this is called (or after disarm) a terminating signal restores nothing. Disarm before
  // the terminal's descriptor is closed.
  static void arm_terminal_restore(const TerminalRestore& record);
  static void disarm_terminal_restore();
};

}  // namespace ulpurge::platform
