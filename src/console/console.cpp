#include "console/console.h"

#include <utility>

namespace ulpurge::console {

Console::Console(Screen& screen, platform::Display& display, std::function<void()> on_bell,
                 std::function<bool()> repaint_wanted)
    : screen_(screen),
      display_(display),
      relay_(display, std::move(on_bell)),
      repaint_wanted_(std::move(repaint_wanted)) {
  screen_.set_observer(&relay_);
}

Console::~Console() {
  screen_.set_observer(nullptr);
}

void Console::clear_screen() {
  screen_.clear();
  flush();
}

void Console::set_colour(int foreground) {
  screen_.set_colour(foreground);
  flush();
}

void Console::set_colour(int foreground, int background) {
  screen_.set_colour(foreground, background);
  flush();
}

void Console::print(std::string_view bytes) {
  display_.text_printed(bytes);
  screen_.print(bytes);
  flush();
}

void Console::end_line() {
  display_.line_ended();
  screen_.end_line();
  flush();
}

const Screen& Console::screen() const {
  return screen_;
}

void Console::catch_up() {
  if (repaint_wanted_ && repaint_wanted_()) repaint();
}

// The repaint covers whatever was gathered for the display before it lost its content.
void Console::flush() {
  if (repaint_wanted_ && repaint_wanted_()) {
    repaint();
  } else {
    display_.flush(screen_.cursor_row(), screen_.cursor_col());
  }
}

void Console::repaint() {
  display_.repaint(screen_.cells(), screen_.cursor_row(), screen_.cursor_col());
}

}  // namespace ulpurge::console
