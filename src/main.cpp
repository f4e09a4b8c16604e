// ulpurge NAME: removes a user's uploads from the board's upload log. This file only wires the
// real platform to the run.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/screen.h"
#include "console/sound.h"
#include "log/run_files.h"
#include "name/target_name.h"
#include "platform/locale.h"
#include "platform/posix_folder.h"
#include "platform/signals.h"
#include "platform/speaker.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"
#include "platform/tick_clock.h"
#include "run/folder_lock.h"
#include "run/run_sequence.h"
#include "run/startup.h"
#include "run/unix_options.h"

namespace {

using namespace ulpurge;

class ProcessHost final : public run::Host {
 public:
  ProcessHost(platform::SignalHandlers& handlers, platform::TerminalSession* terminal,
              platform::PlainDisplay* plain, console::Console& console)
      : handlers_(handlers), terminal_(terminal), plain_(plain), console_(console) {}

  bool take_break_request() override { return platform::SignalHandlers::take_break_request(); }
  void discard_typeahead() override {
    if (terminal_) terminal_->discard_typeahead();
  }
  void show_cursor() override {
    if (terminal_) terminal_->show_cursor();
  }
  void restore_terminal() override {
    // A run continued after a stop leaves the screen whole, even with no message after it.
    console_.catch_up();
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
  console::Console& console_;
};

// Hands the whole text to standard output; a closed or failing one loses it, as a refusal would.
void write_to_stdout(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Refuses the run the way the board's own system did: the text on standard output, no line
// end, exit status 0, and nothing else touched.
int refuse(std::string_view text, platform::SignalHandlers& handlers) {
  write_to_stdout(text);
  handlers.remove();
  return 0;
}

// Takes the terminal restore away from the signal handlers before the terminal is closed.
struct RestoreArming {
  explicit RestoreArming(const platform::TerminalSession* terminal) {
    if (terminal) platform::SignalHandlers::arm_terminal_restore(terminal->restore_record());
  }
  ~RestoreArming() { platform::SignalHandlers::disarm_terminal_restore(); }
  RestoreArming(const RestoreArming&) = delete;
  RestoreArming& operator=(const RestoreArming&) = delete;
};

// The screen is the terminal's size, or the PC's 80 x 25 for plain lines.
struct ScreenSize {
  int width = 80;
  int height = 25;
};

ScreenSize screen_size(const platform::TerminalSession* terminal) {
  if (!terminal) return {};
  return {terminal->width(), terminal->height()};
}

[[noreturn]] void run_board(std::string_view command_tail, platform::SignalHandlers& handlers,
                            std::unique_ptr<platform::TerminalSession> terminal,
                            platform::PosixFolder& folder) {
  // Armed before the terminal is changed, so that a signal in between still puts it back.
  const RestoreArming arming(terminal.get());
  if (terminal) terminal->prepare();
  const auto [width, height] = screen_size(terminal.get());
  // What goes to a terminal is at most a tick late; a file or a pipe gets full buffers.
  platform::MonotonicTickClock ticks;
  std::unique_ptr<platform::Display> display;
  platform::PlainDisplay* plain = nullptr;
  if (terminal) {
    display = std::make_unique<platform::TerminalDisplay>(
        terminal->descriptor(), width, height, platform::colour_mode_for(std::getenv("COLORTERM")),
        ticks, platform::blank_rows_for(std::getenv("TERM")));
  } else {
    auto plain_display = std::make_unique<platform::PlainDisplay>(
        STDERR_FILENO, isatty(STDERR_FILENO) ? &ticks : nullptr);
    plain = plain_display.get();
    display = std::move(plain_display);
  }

  // The screen is drawn again after a stop at the next message, and meanwhile at every tick
  // that a pause or a beep waits.
  console::Console* shown = nullptr;
  platform::WatchedTickClock clock(ticks, [&shown] {
    if (shown) shown->catch_up();
  });
  auto tone = platform::make_tone_device(terminal ? terminal->descriptor() : -1,
                                         [&display] { display->ring(); });
  console::Sound sound(clock, *tone);
  console::Screen screen(width, height);
  console::Console console(
      screen, *display, [&sound] { sound.queue_tone(); },
      platform::SignalHandlers::take_repaint_request);
  shown = &console;
  log::RunFiles files(folder);
  ProcessHost host(handlers, terminal.get(), plain, console);

  platform::SignalHandlers::clear_break_request();
  run::RunSequence run({console, sound, files, folder, host});
  run.execute(command_tail);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a file of the run must never take the number of a closed
  // standard stream, or messages would be written into it.
  platform::open_closed_standard_streams();
  // Answered before anything else: no screen, no file, no handler.
  if (const auto option = run::unix_option(argc, argv); option != run::UnixOption::none) {
    write_to_stdout(run::unix_option_text(option));
    return 0;
  }
  platform::SignalHandlers handlers;
  // Opened only to be looked at: the screen takes its size, which the checks weigh, and
  // nothing is sent to it before they have passed.
  auto terminal = platform::TerminalSession::open(std::getenv("TERM"));
  const ScreenSize size = screen_size(terminal.get());
  if (const auto refusal = run::startup_refusal(run::real_host_probe(), size.width, size.height)) {
    return refuse(*refusal, handlers);
  }

  // A UTF-8 terminal types the board's letters as UTF-8; the board's log holds code page 437.
  const auto typed = platform::locale_is_utf8() ? name::Typed::as_utf8 : name::Typed::as_bytes;
  const std::string tail = name::command_tail(argc, argv, typed);
  platform::PosixFolder folder;
  // One run at a time in the board's folder, taken before the screen is touched, so that a
  // run that waits neither clears the screen of the run it waits for nor takes that run's
  // terminal modes for its own. The usage path touches no file and takes no lock.
  if (name::is_usable(name::target_name(tail))) {
    platform::MonotonicTickClock clock;
    switch (run::wait_for_folder(folder, clock, platform::SignalHandlers::take_break_request)) {
      case run::LockWait::broken:
        // Nothing has been changed, on the screen or in the folder.
        handlers.remove();
        return 0;
      case run::LockWait::went_on_after_waiting: {
        // The terminal's modes were the other run's while it lasted: taken now, as it left them.
        terminal.reset();
        terminal = platform::TerminalSession::open(std::getenv("TERM"));
        const ScreenSize now = screen_size(terminal.get());
        if (const auto refusal =
                run::startup_refusal(run::real_host_probe(), now.width, now.height)) {
          return refuse(*refusal, handlers);
        }
        break;
      }
      case run::LockWait::go_on:
        break;
    }
  }
  try {
    run_board(tail, handlers, std::move(terminal), folder);
  } catch (const std::bad_alloc&) {
    // Memory that the checks found was gone by the time the run asked for it. The run had
    // not begun; the terminal is already put back as it was.
    return refuse("Program too big", handlers);
  }
}
