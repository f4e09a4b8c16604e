/*
 * Flattens each display call into a string: bytes and attributes become two hex digits, and of the
 * screen state only the cursor is kept. Printed text goes both to `events` and to the open line in
 * `lines`, while a repaint also replaces the copied cells. Nothing here empties `events`, so
 * entries pile up in call order.
 */
#include "support/recording_display.h"

#include <cstdio>

namespace ulpurge::test_support {
namespace {

std::string with_attribute(const char* what, std::uint8_t attr) {
  char line[24];
  std::snprintf(line, sizeof line, "%s %02X", what, attr);
  return line;
}

}  // namespace

void RecordingDisplay::glyphs_written(int row, int col, std::string_view glyphs,
                                      std::uint8_t attr) {
  for (const char glyph : glyphs) {
    char line[48];
    // The cast keeps byte 0xB0 at two digits; where char is signed it would otherwise print as
    // FFFFFFB0. "AB" at 1,2 gives cells 1,2 and 1,3, with no wrap at a row's end.
    std::snprintf(line, sizeof line, "cell %d,%d %02X/%02X", row, col++,
                  static_cast<std::uint8_t>(glyph), attr);
    events.push_back(line);
  }
}

void RecordingDisplay::cleared(std::uint8_t attr) {
  events.push_back(with_attribute("clear", attr));
}

void RecordingDisplay::scrolled(std::uint8_t attr) {
  events.push_back(with_attribute("scroll", attr));
}

void RecordingDisplay::colour_set(std::uint8_t attr) {
  events.push_back(with_attribute("colour", attr));
}

void RecordingDisplay::bell() {
  events.push_back("bell");
}

void RecordingDisplay::text_printed(std::string_view bytes) {
  events.push_back("text " + std::string(bytes));
  // `lines` must never be empty here: "ab", a line end and "c" leave {"ab", "c"}.
  lines.back() += bytes;
}

void RecordingDisplay::line_ended() {
  events.push_back("line end");
  lines.emplace_back();
}

namespace {

std::string cursor_of(const console::ScreenState& screen) {
  return std::to_string(screen.cursor_row) + "," + std::to_string(screen.cursor_col);
}

}  // namespace

void RecordingDisplay::write_out_when_due(const console::ScreenState& screen) {
  events.push_back("check " + cursor_of(screen));
}

void RecordingDisplay::write_out(const console::ScreenState& screen) {
  events.push_back("write out " + cursor_of(screen));
}

void RecordingDisplay::ring() {
  events.push_back("ring");
}

void RecordingDisplay::repaint(const console::ScreenState& screen) {
  events.push_back("repaint " + cursor_of(screen));
  repainted.assign(screen.cells.begin(), screen.cells.end());
}

}  // namespace ulpurge::test_support
