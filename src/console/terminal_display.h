#pragma once
// The screen mirrored onto a terminal with escape sequences: cells drawn as the glyphs of their
// code page 437 bytes, colours as complete settings, the cursor moved by the display itself.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/display.h"
#include "platform/terminal.h"
#include "platform/tick_clock.h"

namespace ulpurge::console {

// The most a display holds at once on a screen `width` cells wide: the limit, overshot by at
// most one row (a glyph of up to 3 bytes and a share of a colour setting per cell, and a
// cursor move).
std::size_t most_gathered_output(int width);

// Mirrors the screen onto a terminal that is `width` x `height` cells and has autowrap off.
// It does not lean on the terminal's deferred wrap: it moves the cursor itself, makes cleared and
// scrolled-in rows blank as `blank_rows` says, and sends a complete colour setting whenever
// the attribute changes. No byte of the printed text reaches the terminal raw. Output is
// gathered for at most a tick of `clock` (see platform::GatheredOutput). A terminal shows only
// the screen: when the changes gathered for one tick would cost more than painting the whole
// screen, they are dropped and the write-out paints the screen instead, so that a purge that
// reports thousands of lines a tick costs the terminal a screen a tick, not the lines.
class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(int fd, int width, int height, platform::ColourMode mode,
                  platform::TickClock& clock,
                  platform::BlankRows blank_rows = platform::BlankRows::painted);

  void glyphs_written(int row, int col, std::string_view glyphs, std::uint8_t attr) override;
  void cleared(std::uint8_t attr) override;
  void scrolled(std::uint8_t attr) override;
  void colour_set(std::uint8_t attr) override;
  // The tone is the sound's business; it calls ring() when there is no speaker.
  void bell() override {}
  void text_printed(std::string_view) override {}
  void line_ended() override {}
  void lines_printed(std::string_view, std::size_t) override {}
  void write_out_when_due(const ScreenState& screen) override;
  void write_out(const ScreenState& screen) override;
  // A BEL, sent at once with whatever is gathered. Call it from the thread that prints.
  void ring() override;
  // What was gathered is dropped; the screen goes out in pieces of at most the gathering
  // limit and a row.
  void repaint(const ScreenState& screen) override;

 private:
  void weigh();
  void paint(const ScreenState& screen);
  void set_attribute(std::uint8_t attr);
  void move_to(int row, int col);
  void blank_row(int row);

  int width_;
  int height_;
  platform::ColourMode mode_;
  platform::BlankRows blank_rows_;
  platform::TickClock& clock_;
  platform::GatheredOutput out_;
  const std::size_t whole_screen_bytes_;
  // What went out since the last write-out before the tick was over: pieces of the gathering
  // limit, and what a bell took with it.
  std::size_t sent_since_write_out_ = 0;
  // The changes since the last write-out are dropped; the next write-out paints the screen. From
  // the tick of the first byte dropped, so that the screen is never more than a tick behind.
  bool drawn_over_ = false;
  std::uint64_t drawn_over_at_ = 0;
  int sent_attr_ = -1;  // the attribute the terminal has; -1 before the first one is sent
  // Where the terminal's cursor is; row 0 when unknown (at the start, and after the last column
  // was written, where terminals differ).
  int term_row_ = 0;
  int term_col_ = 0;
};

}  // namespace ulpurge::console
