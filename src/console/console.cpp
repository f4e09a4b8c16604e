#include "console/console.h"

#include <algorithm>
#include <utility>

namespace ulpurge::console {

Console::Console(Screen& screen, Display& display, std::function<void()> on_bell,
                 std::function<bool()> repaint_wanted)
    : screen_(screen),
      display_(display),
      relay_(display, std::move(on_bell)),
      repaint_wanted_(std::move(repaint_wanted)),
      cells_shown_(display.mirrors_cells()) {
  screen_.set_observer(&relay_);
}

Console::~Console() {
  // The screen outlives this object, so it must drop its pointer to relay_ before that member is
  // destroyed.
  screen_.set_observer(nullptr);
}

void Console::clear_screen() {
  screen_.clear();
  write_out_when_due();
}

void Console::set_colour(int foreground) {
  screen_.set_colour(foreground);
  write_out_when_due();
}

void Console::set_colour(int foreground, int background) {
  screen_.set_colour(foreground, background);
  write_out_when_due();
}

void Console::print(std::string_view bytes) {
  display_.text_printed(bytes);
  print_to_screen(bytes);
  write_out_when_due();
}

void Console::end_line() {
  display_.line_ended();
  end_screen_line();
  write_out_when_due();
}

void Console::print_line(std::string_view bytes) {
  display_.text_printed(bytes);
  print_to_screen(bytes);
  display_.line_ended();
  end_screen_line();
  write_out_when_due();
}

void Console::print_lines(std::string_view bytes, std::size_t count) {
  if (count == 0) return;
  display_.lines_printed(bytes, count);
  if (cells_shown_) {
    screen_.print_lines(bytes, count);
  } else {
    // Only the bells of the model reach a display that shows text: one tone each, every line.
    const auto bells = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\a'));
    for (std::size_t bell = 0; bell < bells * count; ++bell) relay_.bell();
  }
  write_out_when_due();
}

void Console::print_to_screen(std::string_view bytes) {
  if (cells_shown_) {
    screen_.print(bytes);
    return;
  }
  // Searching on from bell + 1 counts adjacent bells singly: "a\ab\a\a" matches at 1, 3 and 4,
  // giving three tones.
  for (std::size_t bell = bytes.find('\a'); bell != bytes.npos; bell = bytes.find('\a', bell + 1)) {
    relay_.bell();
  }
}

void Console::end_screen_line() {
  if (cells_shown_) screen_.end_line();
}

const Screen& Console::screen() const {
  return screen_;
}

// The repaint covers whatever was gathered for the display before it lost its content.
void Console::write_out_when_due() {
  // Asking uses up the request, so a true answer must lead to a repaint; calling an empty
  // std::function would throw.
  if (repaint_wanted_ && repaint_wanted_()) {
    repaint();
  } else {
    display_.write_out_when_due(state());
  }
}

void Console::write_out() {
  if (repaint_wanted_ && repaint_wanted_()) {
    repaint();
  } else {
    display_.write_out(state());
  }
}

void Console::repaint() {
  display_.repaint(state());
}

ScreenState Console::state() const {
  return {screen_.cells(), screen_.cursor_row(), screen_.cursor_col(), screen_.attribute()};
}

}  // namespace ulpurge::console
