#pragma once
// The text screen as the program sees it: W x H cells of a code page 437 byte and a colour
// attribute, a current attribute and a cursor, with the PC's immediate wrap, scroll and
// control-byte rules. Pure: what reaches a real terminal is the Display's business.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/display.h"

namespace ulpurge::console {

using Cell = platform::Cell;

inline constexpr std::uint8_t k_start_attribute = 0x07;  // light grey on black

class Screen {
 public:
  // `width` and `height` below 1 count as 1. `observer` may be null.
  Screen(int width, int height, platform::ScreenObserver* observer = nullptr);

  // The Console puts its own observer here, which hands the events on to the display.
  void set_observer(platform::ScreenObserver* observer) { observer_ = observer; }

  void clear();
  // Foreground only: keeps the background, clears blink.
  void set_colour(int foreground);
  void set_colour(int foreground, int background);
  void print(std::string_view bytes);
  void end_line();

  int width() const { return width_; }
  int height() const { return height_; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  std::uint8_t attribute() const { return attr_; }
  // Rows 1..height(), columns 1..width().
  Cell cell(int row, int col) const;
  // Every cell, row by row.
  std::span<const Cell> cells() const { return cells_; }

 private:
  void put(std::uint8_t ch);
  void next_row();
  void scroll();
  void tab();
  Cell& at(int row, int col) { return cells_[(row - 1) * width_ + (col - 1)]; }

  int width_;
  int height_;
  int row_ = 1;
  int col_ = 1;
  std::uint8_t attr_ = k_start_attribute;
  std::vector<Cell> cells_;
  platform::ScreenObserver* observer_;
};

}  // namespace ulpurge::console
