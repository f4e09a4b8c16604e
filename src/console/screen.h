#pragma once
// The text screen as the program sees it: W x H cells of a code page 437 byte and a colour
// attribute, a current attribute and a cursor, with the PC's immediate wrap, scroll and
// control-byte rules. Pure: what reaches a real terminal is the Display's business.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "console/display.h"

namespace ulpurge::console {

inline constexpr std::uint8_t k_start_attribute = 0x07;  // light grey on black

// The widest and tallest screen a run draws: a terminal larger on either side does not fit in
// the memory the board's program had, and the run is refused as one that does not.
inline constexpr int k_largest_screen_side = 1000;

class Screen {
 public:
  // `width` and `height` below 1 count as 1. `observer` may be null.
  Screen(int width, int height, ScreenObserver* observer = nullptr);

  // What a screen of this size holds in memory: its rows twice over, and a row of blanks.
  static std::size_t memory_needed(int width, int height);

  // The Console puts its own observer here, which hands the events on to the display.
  void set_observer(ScreenObserver* observer) { observer_ = observer; }

  void clear();
  // Foreground only: keeps the background, clears blink.
  void set_colour(int foreground);
  void set_colour(int foreground, int background);
  void print(std::string_view bytes);
  void end_line();
  // print(bytes) and end_line(), `count` times over. Once the screen holds nothing but such
  // lines, each on a row of its own, and the cursor is at the start of the bottom row, another
  // one changes no cell: it is not drawn again, and the observer is not told.
  void print_lines(std::string_view bytes, std::size_t count);

  int width() const { return width_; }
  int height() const { return height_; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  std::uint8_t attribute() const { return attr_; }
  // Rows 1..height(), columns 1..width().
  Cell cell(int row, int col) const;
  // Every cell, row by row.
  std::span<const Cell> cells() const {
    return {cells_.data() + first_row_ * width_, static_cast<std::size_t>(width_) * height_};
  }

 private:
  void control(std::uint8_t byte);
  // Writes the glyphs that `bytes` starts with, up to its first control byte or the end of the
  // cursor's row, in one go; returns how many (none when `bytes` starts with a control byte).
  std::size_t put(std::string_view bytes);
  void next_row();
  void scroll();
  void tab();
  Cell* row_start(int row) { return cells_.data() + (first_row_ + row - 1) * width_; }

  int width_;
  int height_;
  int row_ = 1;
  int col_ = 1;
  std::uint8_t attr_ = k_start_attribute;
  // Twice the screen's rows, of which the screen is the window of `height_` rows that starts at
  // row `first_row_`. A scroll moves the window down a row; only when it reaches the end are
  // the rows copied back to the start, once in `height_` + 1 scrolls, so that a scroll costs
  // about two rows however tall the screen is.
  std::vector<Cell> cells_;
  int first_row_ = 0;
  // A row of blanks in the attribute of the last scroll, copied in whole when a scroll brings
  // in a row: the messages of a run scroll in one colour, and a copy costs a fraction of a fill
  // of two-byte cells.
  std::vector<Cell> blank_row_;
  ScreenObserver* observer_;
};

}  // namespace ulpurge::console
