// ulpurge NAME: removes a user's uploads from the board's upload log. This file only wires the
// real platform to the run.

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "console/console.h"
#include "console/screen.h"
#include "console/sound.h"
#include "log/text_files.h"
#include "name/target_name.h"
#include "platform/signals.h"
#include "platform/speaker.h"
#include "platform/terminal.h"
#include "platform/tick_clock.h"
#include "run/run_sequence.h"
#include "run/startup.h"

namespace {

using namespace ulpurge;

class ProcessHost final : public run::Host {
 public:
  ProcessHost(platform::SignalHandlers& handlers, platform::TerminalSession* terminal,
              platform::PlainDisplay* plain)
      : handlers_(handlers), terminal_(terminal), plain_(plain) {}

  bool take_break_request() override { return platform::SignalHandlers::take_break_request(); }
  void discard_typeahead() override {
    if (terminal_) terminal_->discard_typeahead();
  }
  void show_cursor() override {
    if (terminal_) terminal_->show_cursor();
  }
  void restore_terminal() override {
    platform::SignalHandlers::disarm_terminal_restore();
    if (terminal_) terminal_->restore();
    if (plain_) plain_->finish();
  }
  void remove_handlers() override { handlers_.remove(); }
  [[noreturn]] void exit_process() override { std::exit(0); }

 private:
  platform::SignalHandlers& handlers_;
  platform::TerminalSession* terminal_;
  platform::PlainDisplay* plain_;
};

}  // namespace

int main(int argc, char** argv) {
  platform::SignalHandlers handlers;
  if (const auto refusal = run::startup_refusal(run::real_host_probe())) {
    // The refusal goes where the board's own system wrote it: standard output, no line end.
    [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, refusal->data(), refusal->size());
    handlers.remove();
    return 0;
  }

  auto terminal = platform::TerminalSession::open(std::getenv("TERM"));
  std::unique_ptr<platform::Display> display;
  platform::PlainDisplay* plain = nullptr;
  int width = 80;
  int height = 25;
  if (terminal) {
    width = terminal->width();
    height = terminal->height();
    display = std::make_unique<platform::TerminalDisplay>(
        terminal->descriptor(), width, height, platform::colour_mode_for(std::getenv("COLORTERM")));
    platform::SignalHandlers::arm_terminal_restore(terminal->restore_record());
  } else {
    auto plain_display = std::make_unique<platform::PlainDisplay>(STDERR_FILENO);
    plain = plain_display.get();
    display = std::move(plain_display);
  }

  platform::MonotonicTickClock clock;
  auto tone = platform::make_tone_device(terminal ? terminal->descriptor() : -1,
                                         [&display] { display->ring(); });
  console::Sound sound(clock, *tone);
  console::Screen screen(width, height);
  console::Console console(screen, *display, [&sound] { sound.queue_tone(); });
  log::TextFiles files;
  ProcessHost host(handlers, terminal.get(), plain);

  platform::SignalHandlers::clear_break_request();
  run::RunSequence run({console, sound, files, host});
  run.execute(name::command_tail(argc, argv));
}
