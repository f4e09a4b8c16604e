#pragma once
// The display for tests: every event of the screen and of the console written down as a short
// line, so that a test can compare the whole order at once, and the printed text kept as the
// lines it makes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/display.h"

namespace ulpurge::test_support {

class RecordingDisplay final : public console::Display {
 public:
  // "cell 1,2 41/0E" (row, column, the byte and its attribute in hex), "clear 07", "scroll
  // 07", "colour 0E" and "bell" from the screen; "text " with the printed bytes, "line end",
  // "check 1,3" (a deadline check, with the cursor), "write out 1,3" (the cursor), "ring" and
  // "repaint 1,3" (the cursor) from the console.
  std::vector<std::string> events;
  // The printed text and line ends, as lines; the last one is still open.
  std::vector<std::string> lines{""};

  // One "cell" event a glyph, however the screen grouped them.
  void glyphs_written(int row, int col, std::string_view glyphs, std::uint8_t attr) override;
  void cleared(std::uint8_t attr) override;
  void scrolled(std::uint8_t attr) override;
  void colour_set(std::uint8_t attr) override;
  void bell() override;
  void text_printed(std::string_view bytes) override;
  void line_ended() override;
  void write_out_when_due(const console::ScreenState& screen) override;
  void write_out(const console::ScreenState& screen) override;
  void ring() override;
  void repaint(const console::ScreenState& screen) override;
  // The cells of the last repaint.
  std::vector<console::Cell> repainted;
};

}  // namespace ulpurge::test_support
