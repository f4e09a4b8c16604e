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
#include "console/plain_display.h"
#include "console/screen.h"
#include "console/sound.h"
#include "console/terminal_display.h"
#include "log/run_files.h"
#include "name/target_name.h"
#include "platform/locale.h"
#include "platform/lock_table.h"
#include "platform/posix_folder.h"
#include "platform/signal_block.h"
#include "platform/signals.h"
#include "platform/speaker.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"
#include "platform/tick_clock.h"
#include "run/dry_run.h"
#include "run/run_sequence.h"
#include "run/start.h"
#include "run/startup.h"
#include "run/unix_options.h"

namespace {

using namespace ulpurge;

class ProcessHost final : public run::Host {
 public:
  ProcessHost(platform::SignalHandlers& handlers, platform::TerminalSession* terminal,
              console::PlainDisplay* plain, console::Console& console)
      : handlers_(handlers), terminal_(terminal), plain_(plain), console_(console) {}

  bool take_break_request() override { return platform::SignalHandlers::take_break_request(); }
  void discard_typeahead() override {
    if (terminal_) terminal_->discard_typeahead();
  }
  void show_cursor() override {
    if (terminal_) terminal_->show_cursor();
  }
  void restore_terminal() override {
    // A run continued after a stop leaves the screen whole, even with no message after it; one
    // sent to the background stops here until it is in the foreground again.
    if (terminal_) terminal_->claim();
    console_.catch_up();
    // The handlers' restore stays armed until the session's own restore is written.
    if (terminal_) terminal_->restore();
    if (plain_) plain_->finish();
  }
  void remove_handlers() override { handlers_.remove(); }
  [[noreturn]] void exit_process() override { std::exit(0); }

 private:
  platform::SignalHandlers& handlers_;
  platform::TerminalSession* terminal_;
  console::PlainDisplay* plain_;
  console::Console& console_;
};

// Refuses the run the way the board's own system did: the text on standard output, no line
// end, exit status 0, and nothing else touched.
int refuse(std::string_view text, platform::SignalHandlers& handlers) {
  platform::write_standard_output(text);
  handlers.remove();
  return 0;
}

run::ScreenSize screen_size(const platform::TerminalSession* terminal) {
  if (!terminal) return {};
  return {terminal->width(), terminal->height()};
}

// The controlling terminal, opened only to be looked at until the run prepares it.
class TerminalStart final : public run::StartHost {
 public:
  run::ScreenSize open_terminal() override {
    terminal_.reset();
    terminal_ = platform::TerminalSession::open(std::getenv("TERM"));
    return screen_size(terminal_.get());
  }
  bool take_break_request() override { return platform::SignalHandlers::take_break_request(); }
  std::optional<pid_t> lock_holder() override { return platform::current_folder_lock_holder(); }
  void say(std::string_view line) override {
    if (terminal_) {
      terminal_->say(line);
    } else {
      platform::write_standard_error(std::string(line) + "\n");
    }
  }
  std::unique_ptr<platform::TerminalSession> take_terminal() { return std::move(terminal_); }

 private:
  std::unique_ptr<platform::TerminalSession> terminal_;
};

[[noreturn]] void run_board(std::string target, platform::SignalHandlers& handlers,
                            std::unique_ptr<platform::TerminalSession> terminal,
                            platform::PosixFolder& folder) {
  // Once the run is in the terminal's foreground: the modes taken, the handlers' restore armed
  // with them, and only then changed.
  if (terminal) terminal->prepare();
  const auto [width, height] = screen_size(terminal.get());
  // What goes to a terminal is at most a tick late; a file or a pipe gets full buffers.
  platform::MonotonicTickClock ticks;
  std::unique_ptr<console::Display> display;
  console::PlainDisplay* plain = nullptr;
  if (terminal) {
    display = std::make_unique<console::TerminalDisplay>(
        terminal->descriptor(), width, height, platform::colour_mode_for(std::getenv("COLORTERM")),
        ticks, platform::blank_rows_for(std::getenv("TERM")));
  } else {
    auto plain_display = std::make_unique<console::PlainDisplay>(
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

  // The clock as it is: a wait inside the rotation must not draw on the screen.
  std::optional<platform::SignalBlock> held;
  const log::Handover handover{[&held] { held.emplace(); }, [&held]() noexcept { held.reset(); },
                               [&ticks] { ticks.wait_for_change(); }};

  platform::SignalHandlers::clear_break_request();
  run::RunSequence run({console, sound, files, folder, host, handover});
  run.execute(std::move(target));
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a file of the run must never take the number of a closed
  // standard stream, or messages would be written into it.
  platform::open_closed_standard_streams();
  // A UTF-8 terminal types the board's letters as UTF-8; the board's log holds code page 437.
  const bool utf8 = platform::locale_is_utf8();
  const auto typed = utf8 ? name::Typed::as_utf8 : name::Typed::as_bytes;
  platform::PosixFolder folder;
  // Answered before anything else: no screen, no lock, no file written, no handler.
  const run::CommandLine line = run::read_command_line(argc, argv);
  const run::StandardStreams streams{
      [](std::string_view text) { return platform::write_standard_output(text) ? 0 : errno; },
      platform::close_standard_output,
      [](std::string_view text) { platform::write_standard_error(text); }};
  switch (line.option) {
    case run::UnixOption::dry_run:
      return run::dry_run(run::name_tail(line, argc, argv, typed), folder,
                          run::line_form(platform::standard_output_is_terminal(), utf8), streams);
    case run::UnixOption::help:
    case run::UnixOption::version:
      return run::answer(line.option, streams);
    case run::UnixOption::refused:
      platform::write_standard_error(line.refusal);
      return run::k_status_refused;
    case run::UnixOption::none:
      break;
  }
  platform::SignalHandlers handlers;
  platform::MonotonicTickClock lock_clock;
  TerminalStart terminal;
  run::Start start = run::start_run(run::name_tail(line, argc, argv, typed), run::real_host_probe(),
                                    folder, lock_clock, terminal);
  switch (start.outcome) {
    case run::StartOutcome::refused:
      return refuse(start.refusal, handlers);
    case run::StartOutcome::broken:
      // Nothing has been changed, on the screen or in the folder.
      handlers.remove();
      return 0;
    case run::StartOutcome::run:
      break;
  }
  try {
    run_board(std::move(start.target), handlers, terminal.take_terminal(), folder);
  } catch (const std::bad_alloc&) {
    // Memory that the checks found was gone by the time the run asked for it. The run had
    // not begun; the terminal is already put back as it was.
    return refuse("Program too big", handlers);
  }
}
