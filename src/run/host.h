#pragma once
// What a run needs of the process around it: the break request, the terminal's own state and
// the way out. main.cpp supplies the real one; tests supply a fake.

namespace ulpurge::run {

class Host {
 public:
  virtual ~Host() = default;
  // Whether the operator asked to break since the last call; the request is cleared.
  virtual bool take_break_request() = 0;
  // Throws away keys typed ahead, so that a break leaves nothing for the shell.
  virtual void discard_typeahead() = 0;
  // The cursor shown again as it was at start.
  virtual void show_cursor() = 0;
  // The terminal put back as it was found: cursor, echo, line wrap.
  virtual void restore_terminal() = 0;
  // The program's signal handlers taken away again.
  virtual void remove_handlers() = 0;
  // Ends the process with status 0.
  [[noreturn]] virtual void exit_process() = 0;
};

}  // namespace ulpurge::run
