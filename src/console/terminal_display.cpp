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

// About what painting the whole screen costs: a byte a cell, and a cursor move and a colour
// setting or two a row.
std::size_t whole_screen_bytes(int width, int height) {
  constexpr std::size_t k_per_row = 24;
  return static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) + k_per_row);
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
      clock_(clock),
      out_(fd, &clock, most_gathered_output(width)),
      whole_screen_bytes_(whole_screen_bytes(width, height)) {}

void TerminalDisplay::glyphs_written(int row, int col, std::string_view glyphs, std::uint8_t attr) {
  if (drawn_over_) return;
  set_attribute(attr);
  move_to(row, col);
  out_.append_glyphs(glyphs);
  const int next_col = col + static_cast<int>(glyphs.size());
  if (next_col <= width_) {
    term_col_ = next_col;
  } else {
    term_row_ = 0;
  }
  weigh();
}

void TerminalDisplay::cleared(std::uint8_t attr) {
  if (drawn_over_) return;
  set_attribute(attr);
  for (int row = 1; row <= height_ && !drawn_over_; ++row) {
    blank_row(row);
    weigh();
  }
}

// A line feed on the bottom row scrolls the terminal; the row it brings in is made blank in
// the current colour, since not every terminal fills it so.
void TerminalDisplay::scrolled(std::uint8_t attr) {
  if (drawn_over_) return;
  set_attribute(attr);
  if (term_row_ != height_) move_to(height_, 1);
  out_.append("\r\n");
  term_row_ = height_;
  term_col_ = 1;
  blank_row(height_);
  weigh();
}

void TerminalDisplay::colour_set(std::uint8_t attr) {
  if (drawn_over_) return;
  set_attribute(attr);
  weigh();
}

void TerminalDisplay::write_out_when_due(const ScreenState& screen) {
  const bool due = drawn_over_ ? clock_.ticks() != drawn_over_at_ : out_.due();
  if (due) write_out(screen);
}

void TerminalDisplay::write_out(const ScreenState& screen) {
  if (drawn_over_) paint(screen);
  move_to(screen.cursor_row, screen.cursor_col);
  out_.write();
  sent_since_write_out_ = 0;
}

void TerminalDisplay::repaint(const ScreenState& screen) {
  paint(screen);
  write_out(screen);
}

void TerminalDisplay::ring() {
  out_.append("\a");
  sent_since_write_out_ += out_.size();
  out_.write();
}

// Once the changes of one wait for the tick cost more than the screen they leave, what is
// gathered is dropped, and so is every change until the write-out, which paints the screen
// instead. Below that, the changes go out as they are (a line now and then is a scroll), in
// pieces of the gathering limit.
void TerminalDisplay::weigh() {
  if (out_.size() + sent_since_write_out_ > whole_screen_bytes_) {
    // The deadline stays that of the first change dropped (bells alone may have gone over).
    drawn_over_at_ = out_.size() > 0 ? out_.gathered_at() : clock_.ticks();
    drawn_over_ = true;
    out_.drop();
    // Nothing of what was dropped reached the terminal: its colour and cursor are not known.
    sent_attr_ = -1;
    term_row_ = 0;
  } else if (out_.size() >= platform::k_gathered_output_limit) {
    sent_since_write_out_ += out_.size();
    out_.write();
  }
}

// Every cell in its colour, row by row, in pieces of at most the gathering limit and a row; the
// colour left set is the screen's.
void TerminalDisplay::paint(const ScreenState& screen) {
  // Nothing of what the terminal had is known any more: not its colour, not its cursor.
  drawn_over_ = false;
  out_.drop();
  sent_attr_ = -1;
  term_row_ = 0;
  for (int row = 1; row <= height_; ++row) {
    move_to(row, 1);
    for (int col = 1; col <= width_; ++col) {
      const Cell cell = screen.cells[static_cast<std::size_t>((row - 1) * width_ + (col - 1))];
      set_attribute(cell.attr);
      out_.append_glyph(cell.ch);
    }
    term_row_ = 0;  // after the last column terminals differ
    out_.write_out_when_full();
  }
  set_attribute(screen.attribute);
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
}

}  // namespace ulpurge::console
