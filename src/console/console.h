#pragma once
// What the run sequence prints through: the screen model mirrored onto a display, with the
// bell byte turned into a tone. One flush per print string and per end line, so a message is
// visible as soon as its print returns.

#include <functional>
#include <string_view>

#include "console/display.h"
#include "console/screen.h"

namespace ulpurge::console {

class Console {
 public:
  // `on_bell` queues a tone; it runs once per bell byte printed.
  Console(Screen& screen, Display& display, std::function<void()> on_bell);

  void clear_screen();
  void set_colour(int foreground);
  void set_colour(int foreground, int background);
  void print(std::string_view bytes);
  void end_line();

  const Screen& screen() const;
};

}  // namespace ulpurge::console
