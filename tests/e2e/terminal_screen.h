// The terminal of an end-to-end run as an operator sees it: libvterm draws the stream the
// program writes, and the screen is read back cell by cell with its colours.
#pragma once

#include <vterm.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ulpurge::e2e {

// PC colour numbers; a cell that no colour was ever set for reports k_default_colour, and one
// whose colour is neither one of the sixteen PC colours nor the default reports k_foreign_colour.
inline constexpr int k_default_colour = -1;
inline constexpr int k_foreign_colour = -2;

struct Cell {
  std::string text = " ";  // UTF-8 of the cell's characters; an erased cell is a blank
  int fg = k_default_colour;
  int bg = k_default_colour;
};

struct Screen {
  int rows = 0;
  int cols = 0;
  std::vector<Cell> cells;  // row by row
  int cursor_row = 1;       // 1-based
  int cursor_col = 1;       // 1-based
  bool cursor_visible = true;
  int bells = 0;
  // The colours that text written next would take, such as the shell's prompt after the run.
  int pen_fg = k_default_colour;
  int pen_bg = k_default_colour;

  // 1-based, like the cursor.
  const Cell& at(int row, int col) const;
  // The row's text with trailing blanks removed.
  std::string row_text(int row) const;
  // Every row with its colours, for failure messages.
  std::string dump() const;
};

// libvterm on the master side of the program's terminal: it draws what the program writes and
// answers the program's queries (cursor position reports and the like) as a terminal would.
class TerminalScreen {
 public:
  TerminalScreen(int rows, int cols, int master);
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;
  ~TerminalScreen();

  void feed(const char* bytes, std::size_t length);
  Screen screen() const;

 private:
  static void on_output(const char* bytes, std::size_t length, void* user);
  static int on_termprop(VTermProp prop, VTermValue* value, void* user);
  static int on_bell(void* user);

  int master_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  int bells_ = 0;
};

// Bytes of the terminal stream that no screen should ever receive raw: C0 controls other than
// ESC, BEL, CR and LF, DEL, C1 code points, and bytes that are not UTF-8. Each is described as
// "0xNN at offset K"; empty when the stream is clean.
std::vector<std::string> stray_control_bytes(const std::string& stream);

}  // namespace ulpurge::e2e
