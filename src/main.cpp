// ulpurge NAME: removes a user's uploads from the board's upload log. This file only wires the
// real platform to the run.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
#include "run/reason_line.h"
#include "run/run_sequence.h"
#include "run/start_run.h"
#include "run/startup.h"
#include "run/texts.h"
#include "run/unix_options.h"

namespace {

using namespace ulpurge;

class ProcessHost final : public run::Host {
 public:
  explicit ProcessHost(platform::TerminalSession* terminal) : terminal_(terminal) {}

  bool take_break_request() override { return platform::SignalHandlers::take_break_request(); }
  void discard_typeahead() override {
    if (terminal_) terminal_->discard_typeahead();
  }
  void show_cursor() override {
    if (terminal_) terminal_->show_cursor();
  }

 private:
  platform::TerminalSession* terminal_;
};

// Hands the terminal back once the run is over, however it ended: what the console still
// holds is drawn (a run continued after a stop leaves the screen whole, even with no message
// after it), the signal handlers' restore is taken away, and the terminal gets its modes,
// cursor, line wrap and colours back; the plain display ends its last line.
class TerminalHandBack {
 public:
  TerminalHandBack(console::Console& console, platform::TerminalSession* terminal,
                   console::PlainDisplay* plain)
      : console_(console), terminal_(terminal), plain_(plain) {}
  ~TerminalHandBack() {
    try {
      // One sent to the background stops here until it is in the foreground again.
      if (terminal_) terminal_->claim();
      console_.write_out_when_due();
    } catch (...) {
      // A screen that cannot be drawn any more still gets its terminal back.
    }
    // The handlers' restore stays armed until the session's own restore is written.
    if (terminal_) terminal_->restore();
    if (plain_) plain_->end_output();
  }
  TerminalHandBack(const TerminalHandBack&) = delete;
  TerminalHandBack& operator=(const TerminalHandBack&) = delete;

 private:
  console::Console& console_;
  platform::TerminalSession* terminal_;
  console::PlainDisplay* plain_;
};

// Refuses the run the way the board's own system did: the text on standard output, no line
// end, exit status 0, and nothing else touched. The line that says why follows on standard
// error, on a line of its own where both streams are the one terminal.
void refuse(std::string_view text, platform::SignalHandlers& handlers, std::string_view why) {
  platform::write_standard_output(text);
  handlers.remove();
  if (why.empty()) return;
  std::string line = platform::standard_output_and_error_are_one_terminal() ? "\n" : "";
  line += why;
  line += '\n';
  platform::write_standard_error(line);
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
  std::optional<platform::LockHolder> lock_holder() override {
    return platform::current_folder_lock_holder();
  }
  void say(std::string_view line) override {
    if (terminal_) {
      terminal_->say(line);
    } else {
      platform::write_standard_error(std::string(line) + "\n");
    }
  }
  std::unique_ptr<platform::TerminalSession> hand_over_terminal() { return std::move(terminal_); }

 private:
  std::unique_ptr<platform::TerminalSession> terminal_;
};

// The run, from the terminal's preparation to the terminal handed back; every object of the
// run is gone when it returns.
run::RunEnd run_board(std::string target, std::unique_ptr<platform::TerminalSession> terminal,
                      platform::PosixFolder& folder, platform::SignalHandlers& handlers) {
  // Once the run is in the terminal's foreground: the modes taken, the handlers' restore armed
  // with them, and only then changed.
  if (terminal) {
    handlers.arm_for_terminal();
    terminal->prepare();
  }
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
    if (shown) shown->write_out_when_due();
  });
  auto tone = platform::make_tone_device(terminal ? terminal->descriptor() : -1,
                                         [&display] { display->ring(); });
  // A break leaves a full tone queue at once: the run is about to end.
  console::Sound sound(clock, *tone, std::pmr::get_default_resource(),
                       platform::SignalHandlers::break_requested);
  console::Screen screen(width, height);
  console::Console console(
      screen, *display, [&sound] { sound.queue_tone(); },
      platform::SignalHandlers::take_repaint_request);
  shown = &console;
  log::RunFiles files(folder);
  ProcessHost host(terminal.get());
  const TerminalHandBack hand_back(console, terminal.get(), plain);

  // The clock as it is: a wait inside the rotation must not draw on the screen.
  std::optional<platform::SignalBlock> held;
  const log::Handover handover{[&held] { held.emplace(); }, [&held]() noexcept { held.reset(); },
                               [&ticks] { ticks.wait_for_change(); },
                               [] { std::this_thread::sleep_for(std::chrono::microseconds(100)); }};

  platform::SignalHandlers::clear_break_request();
  run::RunSequence run({console, sound, files, folder, host, handover});
  return run.execute(std::move(target));
}

// Ends the process as the interrupt key does a command that does not take it: a shell sees it
// killed by SIGINT (status 130), so that a loop or a script stops. Nothing of the run is left.
[[noreturn]] void end_as_interrupted() {
  std::signal(SIGINT, SIG_DFL);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
  std::raise(SIGINT);
  std::_Exit(128 + SIGINT);  // only if the signal could not end the process
}

// Until the start-up checks have let the run go on, a refused allocation is the start-up
// refusal itself: said with no memory of its own (an exception could not even be thrown), and
// nothing else touched yet.
[[noreturn]] void refuse_for_memory() {
  platform::write_standard_output("Program too big");
  platform::write_standard_error(run::k_no_memory_line);
  platform::write_standard_error("\n");
  std::_Exit(0);
}

// The lines that say why, one to a line, once the terminal is back.
void say_after_end(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) platform::write_standard_error(line + "\n");
}

// A run of the board, from the start-up checks to the lines that say why it failed: every
// object of it is gone when this returns how it ended.
fault::EndingKind start_and_run(std::string_view command_tail, platform::PosixFolder& folder) {
  platform::SignalHandlers handlers;
  platform::MonotonicTickClock lock_clock;
  TerminalStart terminal;
  run::Start start =
      run::start_run(command_tail, run::real_host_probe(), folder, lock_clock, terminal);
  switch (start.outcome) {
    case run::StartOutcome::refused:
      refuse(start.refusal, handlers, start.reason);
      return fault::EndingKind::ended;
    case run::StartOutcome::broken:
      // Nothing has been changed, on the screen or in the folder.
      return fault::EndingKind::broken;
    case run::StartOutcome::run:
      break;
  }
  // From here on the run meets a refused allocation itself.
  std::set_new_handler(nullptr);
  run::RunEnd end;
  try {
    end = run_board(std::move(start.target), terminal.hand_over_terminal(), folder, handlers);
  } catch (const std::bad_alloc&) {
    // Memory that the checks found was gone by the time the run asked for it. The run had
    // not begun; the terminal is already put back as it was.
    refuse(run::k_program_too_big, handlers, run::no_memory_line());
    return fault::EndingKind::ended;
  }
  // The run's objects are gone and the terminal is back: what it has to say comes after.
  handlers.remove();
  say_after_end(end.after_end);
  return end.kind;
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(refuse_for_memory);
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
  if (line.option != run::UnixOption::none) std::set_new_handler(nullptr);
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
  const fault::EndingKind ending = start_and_run(run::name_tail(line, argc, argv, typed), folder);
  // The only way out: everything of the run is gone by now.
  if (ending == fault::EndingKind::broken) end_as_interrupted();
  return 0;
}
