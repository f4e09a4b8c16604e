#pragma once
// What the run sequence prints through: the screen model mirrored onto a display, with the
// bell byte turned into a tone. A display that shows only the text (no terminal) gets the text
// and the tones, and the model is not kept up for it. The display gathers what it is given and
// writes it when it is due (on a terminal, within a tick), so that a message costs at most one
// write and usually none; write_out() writes it at once, for the moments the screen must be whole.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "console/display.h"
#include "console/screen.h"

namespace ulpurge::console {

class Console {
 public:
  // `on_bell` queues a tone; it runs once per bell byte printed. The console makes itself the
  // screen's observer for as long as it lives: glyph, clear and scroll events go on to the
  // display, bell events to `on_bell`. `repaint_wanted`, when given, says (once) that the
  // display lost what it showed; the screen is then drawn again whole at the next write-out.
  Console(Screen& screen, Display& display, std::function<void()> on_bell,
          std::function<bool()> repaint_wanted = {});
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void clear_screen();
  void set_colour(int foreground);
  void set_colour(int foreground, int background);
  void print(std::string_view bytes);
  void end_line();
  // print() and end_line() as one message: the display is looked after once, at its end, so a
  // message costs one deadline check (one read of the clock) rather than two.
  void print_line(std::string_view bytes);
  // print_line(bytes) `count` times over, the display looked after once at the end: for the
  // lines of a purge, which are all alike. The screen and the display end as they would after
  // the lines one by one; a display may be spared the lines that scroll off unseen.
  void print_lines(std::string_view bytes, std::size_t count);
  // Draws the screen again whole if the display lost it, else writes what the display has
  // gathered if it is due; nothing otherwise. For the places where the run prints nothing
  // for a while: between the read blocks of a long pass, and at every tick of a pause or a beep.
  void write_out_when_due();
  // Everything gathered goes to the display's device now (or the whole screen, if the device
  // lost it): before a pause, a beep, a wait and the end, so that the screen never lags then.
  void write_out();

  const Screen& screen() const;

 private:
  class Relay : public ScreenObserver {
   public:
    Relay(Display& display, std::function<void()> on_bell)
        : display_(display), on_bell_(std::move(on_bell)) {}
    void glyphs_written(int row, int col, std::string_view glyphs, std::uint8_t attr) override {
      display_.glyphs_written(row, col, glyphs, attr);
    }
    void cleared(std::uint8_t attr) override { display_.cleared(attr); }
    void scrolled(std::uint8_t attr) override { display_.scrolled(attr); }
    void colour_set(std::uint8_t attr) override { display_.colour_set(attr); }
    void bell() override {
      if (on_bell_) on_bell_();
    }

   private:
    Display& display_;
    std::function<void()> on_bell_;
  };

  void repaint();
  ScreenState state() const;
  // The text of a print into the screen model, or, for a display that shows only the text,
  // just its bells: nothing else of the model would ever reach that display.
  void print_to_screen(std::string_view bytes);
  void end_screen_line();

  Screen& screen_;
  Display& display_;
  Relay relay_;
  std::function<bool()> repaint_wanted_;
  const bool cells_shown_;
};

}  // namespace ulpurge::console
