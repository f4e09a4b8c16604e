#pragma once
// What a run needs of the process around it while it lasts: the break request and the
// terminal's cursor. Everything that ends the run (the terminal handed back, the handlers
// taken away, the exit) belongs to the top of the program, after the run has returned.
// main.cpp supplies the real one; tests supply a fake.

namespace ulpurge::run {

class Host {
 public:
  virtual ~Host() = default;
  // Whether the operator asked to break since the last call; the request is cleared.
  virtual bool take_break_request() = 0;
  // Throws away keys typed ahead, so that a break leaves nothing for the shell.
  virtual void discard_typeahead() = 0;
  // The cursor shown again as it was at start (the fatal fault report).
  virtual void show_cursor() = 0;
};

}  // namespace ulpurge::run
