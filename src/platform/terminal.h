#pragma once
// The controlling terminal for the length of a run: its modes, what it can do, and the bytes
// gathered for it. What is drawn on it is the displays' business (console/). Nothing here ever
// writes to standard output.

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tick_clock.h"

namespace ulpurge::platform {

// What a signal handler needs to put the terminal back: the session's own record, which the
// handlers reach once the session has taken the modes and armed it, so that a handler touches
// nothing but this record, write() and tcsetattr(). After a stop the terminal's modes are taken
// into it again, by a handler or by the session with signals held.
struct TerminalRestore {
  int fd = -1;  // -1: no terminal to restore
  termios saved{};
  termios during_run{};  // the modes the run keeps while it lasts
};

// Async-signal-safe (only tcflush(), write() and tcsetattr(); errno is preserved): discards the
// output not yet sent, hands back the terminal's own colours, turns autowrap back on, shows the
// cursor and puts the saved terminal modes back, applied at once. Does nothing when
// `record.fd` is -1. Errors are ignored: there is nothing left to report them to.
void restore_terminal_from_signal(const TerminalRestore& record) noexcept;

// The counterpart for a run that continues after being stopped: cursor hidden, autowrap off and
// the run's modes again. Async-signal-safe in the same way.
void reapply_terminal_from_signal(const TerminalRestore& record) noexcept;

// Job control, as a full-screen program does it. A process whose group is not the terminal's
// foreground group stops (SIGTTOU's default action, sent to its group as the terminal itself
// would) and goes on once it is brought to the foreground. Returns true at once when `fd` is not
// this process's controlling terminal, or when SIGTTOU is held or ignored, for then no stop can
// come and the caller has shielded itself. False for a group that nothing can bring to the
// foreground (an orphaned one, whose shell has gone: the system drops its stops), which is to
// leave the terminal alone. Telling a stop from a dropped one takes the handlers of
// SignalHandlers, which count the continues.
bool await_foreground(int fd);

// Whether `fd` is a terminal whose foreground group is another than this process's. False for a
// descriptor that is not the controlling terminal. Async-signal-safe.
bool in_background(int fd) noexcept;

// For the signal handlers, async-signal-safe; they act on the terminal of the session that is
// prepared (armed), and only while this process is in its foreground: a handler of a run in
// the background neither writes to the terminal nor changes its modes.
//
// The stop key or death: the terminal as it was found, unless it has been handed back already.
void hand_back_terminal_from_signal() noexcept;
// Going on after a stop, in the foreground: the terminal's modes taken again (the shell may have
// changed them meanwhile), the run's modes applied, and the screen asked to be drawn again.
// Nothing while in the background: the run's next terminal call stops it until it is brought
// to the foreground.
void reclaim_terminal_from_signal() noexcept;
// The descriptor of the armed terminal, or -1.
int armed_terminal_descriptor() noexcept;

// Whether the terminal was taken back after a stop since the last call: the shell may have
// written over the screen, which wants drawing again. Cleared.
bool take_terminal_repaint_request() noexcept;

// The controlling terminal for a run. Opened, it is only looked at: its size is the screen's.
// A run in the background of a terminal that nothing can bring to the foreground (an orphaned
// group) never touches it: its output is dropped and the modes are never changed.
// Prepared for the run, once this process is in the terminal's foreground, its modes are taken,
// the cursor is hidden, autowrap is off (the screen model wraps on its own) and typed keys are
// not echoed but stay queued for the shell, even across the interrupt key; all of it is put
// back when the session ends. Every call the session makes on the terminal waits until the
// process is in the foreground, and after a stop takes the terminal back as the shell left it.
class TerminalSession {
 public:
  // The terminal at `path`, or null when `term` (the value of TERM, may be null) is "dumb", or
  // when the device cannot be opened or is no terminal. An unset TERM with a terminal still
  // counts as a terminal. Nothing is sent to it and nothing of it changes yet.
  static std::unique_ptr<TerminalSession> open(const char* term, const char* path = "/dev/tty");

  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  int descriptor() const { return record_.fd; }
  // From the terminal's window size; 80 x 25 when it reports none.
  int width() const { return width_; }
  int height() const { return height_; }

  // A copy of what the signal handlers restore; meaningful once prepared.
  TerminalRestore restore_record() const { return record_; }

  // One line before the screen is drawn (a run waiting for another), in the terminal's own
  // modes, once in the foreground.
  void say(std::string_view line);

  // Takes the modes once in the foreground, arms the signal handlers' restore with them, then
  // the run's modes and the start sequence. Only the first call does anything.
  void prepare();

  // Waits until the process is in the terminal's foreground and, after a stop that handed the
  // terminal back, takes it back as the shell left it (the screen then wants drawing again).
  // Every call of the session below does this first; so does every write of its output.
  void claim();

  // Shows the cursor again and leaves the rest as it is (the fatal fault report still writes).
  void show_cursor();
  // Throws away the keys typed ahead (a break request ends the run).
  void discard_typeahead();
  // The terminal's own colours, autowrap on, cursor shown, the saved modes back, and then the
  // handlers' restore disarmed. Only the first call after prepare() does anything; the
  // destructor calls it too.
  void restore();

 private:
  TerminalSession(int fd, int width, int height);

  TerminalRestore record_;
  int width_;
  int height_;
  bool prepared_ = false;
  bool modes_taken_ = false;
  bool restored_ = false;
};

enum class ColourMode {
  indexed,    // the sixteen ANSI colours
  truecolor,  // the exact VGA palette as 24-bit colours
};

// From the value of COLORTERM (may be null): "truecolor" or "24bit" give 24-bit colours.
ColourMode colour_mode_for(const char* colorterm);

// How a row is made blank: painted with blanks in the current colour, or erased (EL), which
// a terminal that erases in the current background colour (terminfo's bce) fills in that
// colour at the cost of three bytes.
enum class BlankRows {
  painted,
  erased,
};

// Whether the terminal named by `term` (the value of TERM, may be null) erases in the current
// background colour: from the terminfo database where the build has it, and else, or when
// the database has no entry for the name, from a short table of terminals known to.
BlankRows blank_rows_for(const char* term);
// The short table alone.
BlankRows blank_rows_by_name(std::string_view term);
// Whether blank_rows_for asks the terminfo database (the build found its library).
bool reads_terminfo_database();

// Output is gathered up to this many bytes before it has to be written.
inline constexpr std::size_t k_gathered_output_limit = 64 * 1024;

// A device's output, gathered so that it goes out in few writes: once it reaches
// k_gathered_output_limit, whenever its owner flushes it, and, with a clock, once it has waited
// for the clock to tick, so that a terminal is never more than a tick behind. Without a clock
// (a file or a pipe) nothing but the limit or a flush writes it. There is no timer: the owner
// asks due() after every change.
class GatheredOutput {
 public:
  GatheredOutput(int fd, TickClock* deadline_clock, std::size_t capacity);

  void append(std::string_view bytes) {
    note_start();
    text_ += bytes;
  }
  void append(std::size_t count, char byte) {
    note_start();
    text_.append(count, byte);
  }
  // The UTF-8 form of a code page 437 byte's glyph.
  void append_glyph(std::uint8_t byte);
  // The UTF-8 form of the glyph of every byte.
  void append_glyphs(std::string_view bytes);
  // Writes what is gathered once it has reached the limit. For the end of each change, so
  // that the writes fall between the sequences.
  void write_out_when_full() {
    if (text_.size() >= k_gathered_output_limit) write();
  }
  std::size_t size() const { return text_.size(); }
  // The tick of the first byte of what is gathered; with a clock, and while something is.
  std::uint64_t gathered_at() const { return gathered_at_; }
  // Whether what is gathered has waited for the clock to tick since its first byte came.
  bool due();
  // Hands everything gathered to the device.
  void write();
  // Forgets what is gathered.
  void drop();

 private:
  void note_start() {
    if (text_.empty() && deadline_clock_ != nullptr) gathered_at_ = deadline_clock_->ticks();
  }

  int fd_;
  TickClock* deadline_clock_;
  std::string text_;
  std::uint64_t gathered_at_ = 0;  // the tick of the first byte gathered
};

}  // namespace ulpurge::platform
