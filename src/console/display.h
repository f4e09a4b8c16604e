#pragma once
// Where the screen is shown. A terminal display mirrors the cells; a plain display (no
// terminal, or TERM=dumb) writes the messages as UTF-8 lines to standard error. Never
// standard output.

#include <cstdint>
#include <string_view>

#include "console/screen.h"

namespace ulpurge::console {

class Display : public ScreenObserver {
 public:
  // The raw bytes of a print string and a console line end, for a display that shows text
  // rather than cells. Called besides the cell events.
  virtual void text_printed(std::string_view bytes) = 0;
  virtual void line_ended() = 0;
  // Hands everything buffered to the device, leaving the cursor where the screen has it.
  virtual void flush(int cursor_row, int cursor_col) = 0;
  // One audible stand-in for a tone, when there is no speaker.
  virtual void ring() = 0;
};

}  // namespace ulpurge::console
