#pragma once
// The messages without the screen: plain UTF-8 lines for standard error, when there is no
// terminal (cron, CI) or TERM is dumb. Never standard output.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/display.h"
#include "platform/terminal.h"
#include "platform/tick_clock.h"

namespace ulpurge::console {

// The messages as plain UTF-8 text lines, for standard error when there is no terminal. The
// bytes that the screen carries out as controls are not shown: a tab gives blanks to the next
// stop of the line, 0x0A and 0x0D a line end, the others nothing. No escape sequence, no bell.
// With a clock (standard error is a terminal) the lines are at most a tick late; without one
// (a file or a pipe) they go out 64 KiB at a time and at every write-out.
class PlainDisplay final : public Display {
 public:
  PlainDisplay(int fd, platform::TickClock* deadline_clock);

  void glyphs_written(int, int, std::string_view, std::uint8_t) override {}
  void cleared(std::uint8_t) override {}
  void scrolled(std::uint8_t) override {}
  void colour_set(std::uint8_t) override {}
  void bell() override {}
  void text_printed(std::string_view bytes) override;
  void line_ended() override;
  void lines_printed(std::string_view bytes, std::size_t count) override;
  void write_out_when_due(const ScreenState& screen) override;
  void write_out(const ScreenState& screen) override;
  void ring() override {}
  bool mirrors_cells() const override { return false; }

  // Ends a line left unfinished (the fatal fault report writes no line end), so that the
  // output stays whole lines, and writes everything. Call it once at the very end of the run.
  void end_output();

 private:
  platform::GatheredOutput out_;
  int column_ = 0;  // glyphs since the last line end
  // The plain form of a line that is gathered many times over.
  std::string repeated_;
};

}  // namespace ulpurge::console
