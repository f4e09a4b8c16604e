// The terminal of an end-to-end run: libvterm's screen read back as PC colours and UTF-8 text.
#include "terminal_screen.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace ulpurge::e2e {
namespace {

// ANSI colour index -> PC colour number (the two orders swap bits 0 and 2).
constexpr std::array<int, 16> k_ansi_to_pc = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The VGA text palette, by PC colour number, for terminals sent exact colours.
constexpr std::array<std::array<uint8_t, 3>, 16> k_vga_palette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// Writes one code point in the shortest UTF-8 form, the leading byte telling the length and each
// later byte carrying six bits. U+2588 takes the third branch and gives E2 96 88. Nothing here
// checks the range: screen() holds back values above 0x10FFFF, so four bytes are enough.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The default test comes first because libvterm marks a default colour with a flag beside its
// indexed or RGB value, and the later tests would take it for an explicit colour. The flag differs
// for foreground and background, hence the second argument.
int pc_colour(VTermColor colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return k_default_colour;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    // ANSI index 1 (red) becomes PC colour 4. Indexes from 16 up are foreign even if their shade
    // equals a palette entry, as the RGB search below is not reached.
    return colour.indexed.idx < 16 ? k_ansi_to_pc[colour.indexed.idx] : k_foreign_colour;
  }
  for (int pc = 0; pc < 16; ++pc) {
    const auto& rgb = k_vga_palette[pc];
    // Only an exact match counts: AA 55 00 is PC colour 6, while AA 55 01 is foreign.
    if (colour.rgb.red == rgb[0] && colour.rgb.green == rgb[1] && colour.rgb.blue == rgb[2]) {
      return pc;
    }
  }
  return k_foreign_colour;
}

}  // namespace

// libvterm is given this object's address for its callbacks, so the object must stay where it was
// built. The master descriptor is borrowed: it is used to write replies and is not closed by the
// destructor.
TerminalScreen::TerminalScreen(int rows, int cols, int master) : master_(master) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &TerminalScreen::on_output, this);
  screen_ = vterm_obtain_screen(vt_);
  callbacks_.settermprop = &TerminalScreen::on_termprop;
  callbacks_.bell = &TerminalScreen::on_bell;
  // libvterm keeps the pointer to the callback table and does not copy it, so the table has to be
  // a member that lives as long as the terminal. It is installed before the reset, so that
  // properties set by the reset are reported too.
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  vterm_screen_reset(screen_, 1);
}

TerminalScreen::~TerminalScreen() {
  // This also frees the screen and state objects obtained from the terminal, so they are not freed
  // separately.
  vterm_free(vt_);
}

void TerminalScreen::feed(const char* bytes, std::size_t length) {
  // The callbacks run inside this call, so replies to queries in these bytes are written to the
  // master before it returns.
  vterm_input_write(vt_, bytes, length);
}

Screen TerminalScreen::screen() const {
  Screen result;
  vterm_get_size(vt_, &result.rows, &result.cols);
  for (int row = 0; row < result.rows; ++row) {
    for (int col = 0; col < result.cols; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
      Cell out;
      if (cell.chars[0] != 0) {
        out.text.clear();
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
          // libvterm fills the right half of a wide character with a value above 0x10FFFF.
          // Skipping it leaves that cell's text empty, so the character appears once in the row.
          if (cell.chars[i] <= 0x10FFFF) append_utf8(out.text, cell.chars[i]);
        }
      }
      out.fg = pc_colour(cell.fg, true);
      out.bg = pc_colour(cell.bg, false);
      // A reversed cell reports the colours as drawn: 7 on 1 is returned as fg 1, bg 7.
      if (cell.attrs.reverse) std::swap(out.fg, out.bg);
      result.cells.push_back(std::move(out));
    }
  }
  VTermState* state = vterm_obtain_state(vt_);
  VTermValue pen{};
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &pen);
  result.pen_fg = pc_colour(pen.color, true);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &pen);
  result.pen_bg = pc_colour(pen.color, false);
  VTermPos cursor{};
  vterm_state_get_cursorpos(state, &cursor);
  // libvterm counts rows and columns from 0, Screen from 1.
  result.cursor_row = cursor.row + 1;
  result.cursor_col = cursor.col + 1;
  result.cursor_visible = cursor_visible_;
  result.bells = bells_;
  return result;
}

void TerminalScreen::on_output(const char* bytes, size_t length, void* user) {
  auto* self = static_cast<TerminalScreen*>(user);
  while (length > 0) {
    // A write may take fewer bytes than offered, so the loop goes on with the rest; on an error
    // the remainder of the reply is dropped.
    const ssize_t written = ::write(self->master_, bytes, length);
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

int TerminalScreen::on_termprop(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    static_cast<TerminalScreen*>(user)->cursor_visible_ = value->boolean != 0;
  }
  return 1;
}

int TerminalScreen::on_bell(void* user) {
  ++static_cast<TerminalScreen*>(user)->bells_;
  return 1;
}

const Cell& Screen::at(int row, int col) const {
  if (row < 1 || row > rows || col < 1 || col > cols) {
    throw std::out_of_range("cell " + std::to_string(row) + "," + std::to_string(col));
  }
  // With 80 columns, row 2 column 1 is index 80.
  return cells[static_cast<size_t>((row - 1) * cols + (col - 1))];
}

std::string Screen::row_text(int row) const {
  std::string text;
  size_t kept = 0;
  for (int col = 1; col <= cols; ++col) {
    const std::string& cell = at(row, col).text;
    text += cell;
    // Remembers the length up to the last cell that is not a blank, so inner blanks survive: the
    // cells "A", " ", "B", " " give "A B".
    if (cell != " ") kept = text.size();
  }
  text.resize(kept);
  return text;
}

std::string Screen::dump() const {
  std::ostringstream out;
  out << "cursor " << cursor_row << "," << cursor_col << (cursor_visible ? " visible" : " hidden")
      << ", bells " << bells << "\n";
  for (int row = 1; row <= rows; ++row) {
    out << row << ": |" << row_text(row) << "|";
    // The colours as runs: "fg/bg x count".
    int run_fg = at(row, 1).fg;
    int run_bg = at(row, 1).bg;
    int count = 0;
    // Runs one column past the end so that the last run is printed as well; the column test comes
    // first in the condition because at() throws there. Five cells of 7/1 and 75 of 7/0 print as
    // "7/1x5 7/0x75".
    for (int col = 1; col <= cols + 1; ++col) {
      if (col <= cols && at(row, col).fg == run_fg && at(row, col).bg == run_bg) {
        ++count;
        continue;
      }
      out << " " << run_fg << "/" << run_bg << "x" << count;
      if (col <= cols) {
        run_fg = at(row, col).fg;
        run_bg = at(row, col).bg;
        count = 1;
      }
    }
    out << "\n";
  }
  return out.str();
}

std::vector<std::string> stray_control_bytes(const std::string& stream) {
  std::vector<std::string> found;
  const auto note = [&](const char* what, unsigned value, size_t offset) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%02X at offset %zu", what, value, offset);
    found.emplace_back(text);
  };
  for (size_t i = 0; i < stream.size();) {
    const auto byte = static_cast<unsigned char>(stream[i]);
    if (byte < 0x80) {
      const bool allowed =
          byte >= 0x20 || byte == 0x1B || byte == 0x07 || byte == 0x0D || byte == 0x0A;
      if (!allowed || byte == 0x7F) note("0x", byte, i);
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t code = 0;
    if ((byte & 0xE0) == 0xC0) {
      length = 2;
      code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      code = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      code = byte & 0x07;
    }
    // The length is still 0 for a continuation byte without a leader and for bytes from 0xF8 up; a
    // sequence cut off by the end of the stream is refused too.
    bool valid = length != 0 && i + length <= stream.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(stream[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      note("not UTF-8: 0x", byte, i);
      // Only the leading byte is skipped, so the bytes after it are judged afresh: in E2 0x01 both
      // are reported.
      ++i;
      continue;
    }
    // A C1 control arrives as two bytes: C2 85 decodes to U+0085.
    if (code >= 0x80 && code <= 0x9F) note("C1 control U+00", code, i);
    i += length;
  }
  return found;
}

}  // namespace ulpurge::e2e
