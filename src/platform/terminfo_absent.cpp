// The terminal's capabilities where the build has no terminfo library: the short table of
// terminals known to erase in the current background colour.

#include "platform/terminal.h"

namespace ulpurge::platform {

bool reads_terminfo_database() {
  return false;
}

BlankRows blank_rows_for(const char* term) {
  return term == nullptr ? BlankRows::painted : blank_rows_by_name(term);
}

}  // namespace ulpurge::platform
