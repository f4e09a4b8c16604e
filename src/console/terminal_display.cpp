#include "console/terminal_display.h"

#include <array>
#include <cstdio>
#include <string>

namespace ulpurge::console {

namespace {

// The VGA text palette, by PC colour number.
constexpr std::array<std::uint32_t, 16> k_vga_palette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// PC colours put red in bit 2 and blue in bit 0; ANSI colours the other way round.
int ansi_colour(int pc) {
  return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
}

void append_rgb(std::string& out, std::uint32_t rgb) {
  out += std::to_string((rgb >> 16) & 0xFF);
  out += ';';
  out += std::to_string((rgb >> 8) & 0xFF);
  out += ';';
  out += std::to_string(rgb & 0xFF);
}

}  // namespace

std::size_t most_gathered_output(int width) {
  constexpr std::size_t k_per_cell = 4;
  constexpr std::size_t k_per_row = 16;
  return platform::k_gathered_output_limit + static_cast<std::size_t>(width) * k_per_cell +
         k_per_row;
}

TerminalDisplay::TerminalDisplay(int fd, int width, int height, platform::ColourMode mode,
                                 platform::TickClock& clock, platform::BlankRows blank_rows)
    : width_(width),
      height_(height),
      mode_(mode),
      blank_rows_(blank_rows),
      out_(fd, &clock, most_gathered_output(width)) {}

void TerminalDisplay::glyphs_written(int row, int col, std::string_view glyphs, std::uint8_t attr) {
  set_attribute(attr);
  move_to(row, col);
  out_.append_glyphs(glyphs);
  const int next_col = col + static_cast<int>(glyphs.size());
  if (next_col <= width_) {
    term_col_ = next_col;
  } else {
    term_row_ = 0;
  }
  out_.spill();
}

void TerminalDisplay::cleared(std::uint8_t attr) {
  set_attribute(attr);
  for (int row = 1; row <= height_; ++row) blank_row(row);
}

// A line feed on the bottom row scrolls the terminal; the row it brings in is made blank in
// the current colour, since not every terminal fills it so.
void TerminalDisplay::scrolled(std::uint8_t attr) {
  set_attribute(attr);
  if (term_row_ != height_) move_to(height_, 1);
  out_.append("\r\n");
  term_row_ = height_;
  term_col_ = 1;
  blank_row(height_);
}

void TerminalDisplay::flush_when_due(int cursor_row, int cursor_col) {
  if (out_.due()) flush(cursor_row, cursor_col);
}

void TerminalDisplay::flush(int cursor_row, int cursor_col) {
  move_to(cursor_row, cursor_col);
  out_.write();
}

void TerminalDisplay::repaint(std::span<const Cell> cells, int cursor_row, int cursor_col) {
  // Nothing of what the terminal had is known any more: not its colour, not its cursor.
  out_.drop();
  sent_attr_ = -1;
  term_row_ = 0;
  for (int row = 1; row <= height_; ++row) {
    move_to(row, 1);
    for (int col = 1; col <= width_; ++col) {
      const Cell cell = cells[static_cast<std::size_t>((row - 1) * width_ + (col - 1))];
      set_attribute(cell.attr);
      out_.append_glyph(cell.ch);
    }
    term_row_ = 0;  // after the last column terminals differ
    out_.spill();
  }
  flush(cursor_row, cursor_col);
}

void TerminalDisplay::ring() {
  out_.append("\a");
  out_.write();
}

// A complete setting each time, starting from 0, so the terminal's own defaults never show.
// The blink bit is left out: the program never sets it.
void TerminalDisplay::set_attribute(std::uint8_t attr) {
  if (attr == sent_attr_) return;
  sent_attr_ = attr;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  std::string sgr = "\x1b[0;";
  if (mode_ == platform::ColourMode::truecolor) {
    sgr += "38;2;";
    append_rgb(sgr, k_vga_palette[fg]);
    sgr += ";48;2;";
    append_rgb(sgr, k_vga_palette[bg]);
  } else {
    sgr += std::to_string(((fg & 8) ? 90 : 30) + ansi_colour(fg & 7));
    sgr += ';';
    sgr += std::to_string(40 + ansi_colour(bg));
  }
  sgr += 'm';
  out_.append(sgr);
}

void TerminalDisplay::move_to(int row, int col) {
  if (row == term_row_ && col == term_col_) return;
  char cup[32];
  const int length = std::snprintf(cup, sizeof cup, "\x1b[%d;%dH", row, col);
  out_.append(std::string_view(cup, static_cast<std::size_t>(length)));
  term_row_ = row;
  term_col_ = col;
}

// Erased, the cursor stays at the row's start; painted, it ends past the last column, where
// terminals differ.
void TerminalDisplay::blank_row(int row) {
  move_to(row, 1);
  if (blank_rows_ == platform::BlankRows::erased) {
    out_.append("\x1b[K");
  } else {
    out_.append(static_cast<std::size_t>(width_), ' ');
    term_row_ = 0;
  }
  out_.spill();
}

}  // namespace ulpurge::console
