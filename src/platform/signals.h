#pragma once
// The program's signal handlers: the interrupt key becomes the break request, acted on at the
// next message; a file-size limit shows up as a short write and a closed standard error as lost
// messages, instead of killing the process. Once the run has a terminal to put back, every
// signal whose default action would end the process puts the terminal back first and then ends
// it by that same signal, and the stop key puts the terminal back while the run is stopped and
// takes it back, as the shell left it, when the run goes on in the foreground. A run with no
// terminal has nothing to put back, and those signals keep their own actions. SIGTTOU keeps its
// default action, so that a run in the background stops at its next terminal call (see
// await_foreground); the handlers themselves hold it while they run, and so never stop on it.

#include <csignal>

#include "platform/terminal.h"

namespace ulpurge::platform {

class SignalHandlers {
 public:
  SignalHandlers();   // installs the handlers every run has
  ~SignalHandlers();  // removes, if not done yet
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

  // Installs the handlers that put the terminal back, before its modes are changed. Once.
  void arm_for_terminal();

  // Puts back the actions that were in place before, where the handlers changed them.
  // Idempotent.
  void remove();

  // Reads and clears the break request.
  static bool take_break_request();
  // Reads it and leaves it for the break check.
  static bool break_requested();
  static void clear_break_request();

  // Whether the run was stopped and took the terminal back since the last call: the shell may
  // have written over the screen, which wants drawing again. Cleared.
  static bool take_repaint_request();
};

// The signals whose default action ends the process and that the handlers catch to put the
// terminal back first: every one but SIGINT (the break request), SIGPIPE and SIGXFSZ (ignored),
// and SIGKILL, which nobody can catch. The real-time signals are among them.
bool ends_by_terminating_handler(int sig);

}  // namespace ulpurge::platform
