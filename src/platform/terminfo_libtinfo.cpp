// The terminal's capabilities from the terminfo database, through libtinfo. The build picks
// this file when it finds the library; terminfo_absent.cpp stands in otherwise.

#include "platform/terminal.h"

// Last: the header defines capability names as macros (bell, lines, columns, ...) that would
// clash with the program's own names.
#include <term.h>

namespace ulpurge::platform {

bool reads_terminfo_database() {
  return true;
}

BlankRows blank_rows_for(const char* term) {
  if (term == nullptr || *term == '\0') return BlankRows::painted;
  // Only the entry is read: no descriptor is given (-1), so nothing is sent to the terminal
  // or asked of it, and a name the database lacks is reported, not printed.
  int found = 0;  // 1: the entry was read; 0: no such entry; -1: no database
  if (setupterm(term, -1, &found) != 0 || found != 1) return blank_rows_by_name(term);
  TERMINAL* const entry = cur_term;
  const int bce = tigetflag("bce");
  del_curterm(entry);  // the library keeps nothing of the run
  return bce > 0 ? BlankRows::erased : BlankRows::painted;
}

}  // namespace ulpurge::platform
