#pragma once
// Where the screen is shown: a cell of the PC's text screen, the events that mirror the screen,
// and the display that takes them. A terminal display mirrors the cells; a plain display (no
// terminal, or TERM=dumb) writes the messages as UTF-8 lines to standard error. Never
// standard output.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ulpurge::console {

// A code page 437 byte and its colour attribute.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The bytes that the screen carries out instead of showing them: bell, tab, line feed, home,
// form feed, carriage return and the four cursor moves. Every other byte is a glyph.
constexpr bool is_control_byte(std::uint8_t byte) {
  constexpr std::uint32_t k_controls = (1u << 0x07) | (1u << 0x09) | (1u << 0x0A) | (1u << 0x0B) |
                                       (1u << 0x0C) | (1u << 0x0D) | (1u << 0x1C) | (1u << 0x1D) |
                                       (1u << 0x1E) | (1u << 0x1F);
  return byte < 0x20 && ((k_controls >> byte) & 1u) != 0;
}

// The screen as a display may draw it whole: every cell, row by row, where the cursor is, and the
// attribute that what is written next takes.
struct ScreenState {
  std::span<const Cell> cells;
  int cursor_row = 1;
  int cursor_col = 1;
  std::uint8_t attribute = 0x07;
};

// Told about every change of the screen, in the order they happen, so that a terminal can
// mirror it. Rows and columns count from 1.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // The bytes of `glyphs` (glyphs only, no control byte) went into the cells from row, col on,
  // one a cell, all in `attr`. They fit on that row: the screen wraps between two calls, never
  // within one.
  virtual void glyphs_written(int row, int col, std::string_view glyphs, std::uint8_t attr) = 0;
  // Every cell became a blank in `attr`; the cursor is at 1,1.
  virtual void cleared(std::uint8_t attr) = 0;
  // Rows 2..H moved up one; row H is blank in `attr`.
  virtual void scrolled(std::uint8_t attr) = 0;
  // What is written from now on takes `attr`.
  virtual void colour_set(std::uint8_t attr) = 0;
  // The bell byte was printed.
  virtual void bell() = 0;
};

class Display : public ScreenObserver {
 public:
  // The raw bytes of a print string, and a line end asked for (not a printed line feed), for a
  // display that shows text rather than cells. Called besides the cell events.
  virtual void text_printed(std::string_view bytes) = 0;
  virtual void line_ended() = 0;
  // `bytes` printed and a line end asked for, `count` times over.
  virtual void lines_printed(std::string_view bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      text_printed(bytes);
      line_ended();
    }
  }
  // Called after every change: hands what is gathered to the device if it is due (a
  // terminal's output once it has waited a tick), leaving the device showing `screen`, and
  // does nothing otherwise. A display may send a cheaper form than what it gathered, as long as
  // the device then shows `screen`.
  virtual void write_out_when_due(const ScreenState& screen) = 0;
  // Hands everything gathered to the device now, leaving it showing `screen`.
  virtual void write_out(const ScreenState& screen) = 0;
  // One audible stand-in for a tone, when there is no speaker.
  virtual void ring() = 0;
  // Whether the display mirrors the screen's cells. One that shows only the text has no use
  // for them, nor for the cell events.
  virtual bool mirrors_cells() const { return true; }
  // The device lost what it showed (the run was stopped, and the shell wrote over the screen):
  // what is gathered is dropped and every cell of `screen` is drawn again, the cursor left
  // where the screen has it. A display that shows lines rather than cells has nothing to draw
  // again.
  virtual void repaint(const ScreenState& /*screen*/) {}
};

}  // namespace ulpurge::console
