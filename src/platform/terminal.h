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

// What a signal handler needs to put the terminal back. A plain copy of the session's state, so
// that the handler touches nothing but this record, write() and tcsetattr().
struct TerminalRestore {
  int fd = -1;  // -1: no terminal to restore
  termios saved{};
  termios during_run{};  // the modes the run keeps while it lasts
};

// Async-signal-safe (only tcflush(), write() and tcsetattr(); errno is preserved): discards the
// output not yet sent, hands back the terminal's own colours, turns autowrap back on, shows the
// cursor and puts the saved terminal modes back, applied at once. Does nothing when
// `record.fd` is -1. Errors are ignored: there is nothing left to report them to.
// The record names a descriptor that the session owns, so whoever keeps a copy for a handler
// must reset it (fd = -1) before the session is destroyed; the descriptor number could
// otherwise come back as another file.
void restore_terminal_from_signal(const TerminalRestore& record) noexcept;

// The counterpart for a run that continues after being stopped: cursor hidden, autowrap off and
// the run's modes again. Async-signal-safe in the same way.
void reapply_terminal_from_signal(const TerminalRestore& record) noexcept;

// The controlling terminal for a run. Opened, it is only looked at: its size is the screen's
// and its modes are noted. Prepared for the run, the cursor is hidden, autowrap is off (the
// screen model wraps on its own) and typed keys are not echoed but stay queued for the shell,
// even across the interrupt key; all of it is put back when the session ends.
class TerminalSession {
 public:
  // The terminal at `path`, or null when `term` (the value of TERM, may be null) is "dumb", or
  // when the device cannot be opened or is no terminal. An unset TERM with a terminal still
  // counts as a terminal. Nothing is sent to it and nothing of it changes yet.
  static std::unique_ptr<TerminalSession> open(const char* term, const char* path = "/dev/tty");

  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  int descriptor() const { return fd_; }
  // From the terminal's window size; 80 x 25 when it reports none.
  int width() const { return width_; }
  int height() const { return height_; }

  // For the handlers of SIGTERM and SIGHUP; see restore_terminal_from_signal. Valid from the
  // open on, so that the handlers can hold it before the terminal is prepared.
  TerminalRestore restore_record() const { return {fd_, saved_, during_run_}; }

  // The run's modes and the start sequence. Only the first call does anything.
  void prepare();

  // Shows the cursor again and leaves the rest as it is (the fatal fault report still writes).
  void show_cursor();
  // Throws away the keys typed ahead (a break request ends the run).
  void discard_typeahead();
  // The terminal's own colours, autowrap on, cursor shown, the saved modes back. Only the first
  // call after prepare() does anything; the destructor calls it too.
  void restore();

 private:
  TerminalSession(int fd, const termios& saved, int width, int height);

  int fd_;
  termios saved_;
  termios during_run_;
  int width_;
  int height_;
  bool prepared_ = false;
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
  void spill() {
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
