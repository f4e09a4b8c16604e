#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/cp437.h"
#include "platform/signal_block.h"

namespace ulpurge::platform {

namespace {

constexpr std::string_view k_start_sequence = "\x1b[?25l\x1b[?7l";  // cursor hidden, no autowrap
// The terminal's own colours for whatever comes next (the cells keep the run's), autowrap on,
// cursor shown. The colour setting belongs to the run and must not outlive it.
constexpr std::string_view k_restore_sequence = "\x1b[0m\x1b[?7h\x1b[?25h";
constexpr std::string_view k_show_cursor = "\x1b[?25h";
constexpr int k_default_width = 80;
constexpr int k_default_height = 25;
constexpr int k_write_stall_ms = 5000;
constexpr tcflag_t k_echo_flags = ECHO | ECHOE | ECHOK | ECHONL;

// The session whose terminal the signal handlers put back, once its modes are taken; written
// whole before it is armed, and after that changed only with signals held or by a handler.
std::atomic<TerminalRestore*> g_armed{nullptr};
static_assert(std::atomic<TerminalRestore*>::is_always_lock_free);
// Set while the terminal is handed back to the shell by a stop and not yet taken back.
volatile std::sig_atomic_t g_handed_back = 0;
// Counts the take-backs, so that a restore cut by a stop and a continue is made again.
volatile std::sig_atomic_t g_takebacks = 0;
volatile std::sig_atomic_t g_repaint = 0;
// Counts the continues after a stop (every one reaches reclaim_terminal_from_signal).
volatile std::sig_atomic_t g_continues = 0;

termios run_modes(const termios& saved) {
  termios during = saved;
  during.c_lflag &= ~k_echo_flags;
  during.c_lflag |= NOFLSH;
  return during;
}

// The terminal's modes as they are now, and the run's made from them. Async-signal-safe.
void read_modes(TerminalRestore& record) noexcept {
  termios now{};
  if (::tcgetattr(record.fd, &now) != 0) return;
  record.saved = now;
  record.during_run = run_modes(now);
}

// Whether SIGTTOU would stop this process: at its default action and not held.
bool stop_can_come() {
  sigset_t mask{};
  if (::pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0 || sigismember(&mask, SIGTTOU) == 1) {
    return false;
  }
  struct sigaction action {};
  return ::sigaction(SIGTTOU, nullptr, &action) == 0 && action.sa_handler == SIG_DFL;
}

void write_all(int fd, std::string_view bytes, bool claimed = false);

// Before every call the main thread makes on a terminal: in the foreground, and, after a stop
// that handed the terminal back, with the terminal taken back as the shell left it. False when
// the terminal is not to be touched: the process is in the background of a terminal and
// nothing will bring it to the foreground.
bool claim_fd(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  // Not this process's controlling terminal, or its own already: nothing to wait for.
  if (foreground < 0 || (foreground == ::getpgrp() && !g_handed_back)) return true;
  for (;;) {
    const bool can_stop = stop_can_come();
    if (!await_foreground(fd)) return false;
    bool taken_back = false;
    {
      const SignalBlock held;
      if (can_stop && in_background(fd)) continue;
      TerminalRestore* armed = g_armed.load();
      if (armed != nullptr && armed->fd == fd && g_handed_back) {
        read_modes(*armed);
        ::tcsetattr(fd, TCSANOW, &armed->during_run);
        g_handed_back = 0;
        g_takebacks = g_takebacks + 1;
        g_repaint = 1;
        taken_back = true;
      }
    }
    if (taken_back) write_all(fd, k_start_sequence, true);
    return true;
  }
}

// Printing cannot fail, so a device that goes away (a hung-up terminal, a closed pipe) just
// stops receiving. A descriptor that would block is waited for, but not for ever. A terminal is
// claimed before each write (unless its caller has just done so), so that a run sent to the
// background stops at its next write.
void write_all(int fd, std::string_view bytes, bool claimed) {
  while (!bytes.empty()) {
    if (!claimed && !claim_fd(fd)) return;
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, k_write_stall_ms) <= 0) return;
    } else {
      return;
    }
  }
}

void disarm(TerminalRestore* record) {
  const SignalBlock held;
  if (g_armed.compare_exchange_strong(record, nullptr)) g_handed_back = 0;
}

enum class Pending { kept, discarded };

// Only tcflush(), fcntl(), write() and tcsetattr(), so that a signal handler may call it; errno
// is kept. A handler must never block: output not yet sent may be discarded first, which leaves
// room for the sequence on a terminal whose output is held up (a window nobody reads); what
// the terminal still does not take at once (Ctrl+S) is dropped. The modes are applied at once
// either way, and the descriptor's own flags are put back.
void apply_from_signal(int fd, std::string_view sequence, const termios& modes,
                       Pending pending) noexcept {
  if (fd < 0) return;
  const int saved_errno = errno;
  if (pending == Pending::discarded) ::tcflush(fd, TCOFLUSH);
  const int flags = ::fcntl(fd, F_GETFL);
  const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
  const bool may_write = flags >= 0 && (!blocking || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
  while (may_write && !sequence.empty()) {
    const ssize_t n = ::write(fd, sequence.data(), sequence.size());
    if (n > 0) {
      sequence.remove_prefix(static_cast<std::size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  if (may_write && blocking) ::fcntl(fd, F_SETFL, flags);
  ::tcsetattr(fd, TCSANOW, &modes);
  errno = saved_errno;
}

}  // namespace

// What the run had gathered for the terminal is of no use once it stops or dies: the screen
// is drawn again whole when it goes on. Going on, the terminal holds the shell's output, which
// is not the run's to discard.
void restore_terminal_from_signal(const TerminalRestore& record) noexcept {
  apply_from_signal(record.fd, k_restore_sequence, record.saved, Pending::discarded);
}

void reapply_terminal_from_signal(const TerminalRestore& record) noexcept {
  apply_from_signal(record.fd, k_start_sequence, record.during_run, Pending::kept);
}

bool in_background(int fd) noexcept {
  const int saved_errno = errno;
  const pid_t foreground = ::tcgetpgrp(fd);
  const bool background = foreground >= 0 && foreground != ::getpgrp();
  errno = saved_errno;
  return background;
}

bool await_foreground(int fd) {
  while (in_background(fd)) {
    if (!stop_can_come()) return true;
    const std::sig_atomic_t continues = g_continues;
    // Stops here, as the terminal would stop a background writer that asks to be told; by the
    // time the call returns the process has been continued.
    ::kill(0, SIGTTOU);
    // Not stopped, and not brought to the foreground either: the group is orphaned (its shell
    // has gone), and the system drops the stop.
    if (continues == g_continues && in_background(fd)) return false;
  }
  return true;
}

void hand_back_terminal_from_signal() noexcept {
  TerminalRestore* armed = g_armed.load();
  if (armed == nullptr || g_handed_back || in_background(armed->fd)) return;
  restore_terminal_from_signal(*armed);
  g_handed_back = 1;
}

void reclaim_terminal_from_signal() noexcept {
  g_continues = g_continues + 1;
  TerminalRestore* armed = g_armed.load();
  if (armed == nullptr || !g_handed_back || in_background(armed->fd)) return;
  const int saved_errno = errno;
  read_modes(*armed);
  errno = saved_errno;
  reapply_terminal_from_signal(*armed);
  g_handed_back = 0;
  g_takebacks = g_takebacks + 1;
  g_repaint = 1;
}

int armed_terminal_descriptor() noexcept {
  const TerminalRestore* armed = g_armed.load();
  return armed == nullptr ? -1 : armed->fd;
}

bool take_terminal_repaint_request() noexcept {
  if (!g_repaint) return false;
  g_repaint = 0;
  return true;
}

std::unique_ptr<TerminalSession> TerminalSession::open(const char* term, const char* path) {
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return nullptr;
  int fd;
  do {
    fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  if (::isatty(fd) != 1) {
    ::close(fd);
    return nullptr;
  }
  winsize size{};
  int width = k_default_width;
  int height = k_default_height;
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0) {
    if (size.ws_col > 0) width = size.ws_col;
    if (size.ws_row > 0) height = size.ws_row;
  }
  return std::unique_ptr<TerminalSession>(new TerminalSession(fd, width, height));
}

TerminalSession::TerminalSession(int fd, int width, int height)
    : record_{fd, {}, {}}, width_(width), height_(height) {}

void TerminalSession::say(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  write_all(record_.fd, text);
}

// The modes are the ones the terminal has once the run is in its foreground: in the background
// they are the shell's line editor's, which are not the run's to keep. TCSANOW, not TCSAFLUSH:
// keys typed before the run must stay queued for the shell. NOFLSH for the same reason: the
// interrupt key is a break request, and the terminal's own flush would throw away the keys
// typed before it (and output not yet sent) even when the break does not end the run. A break
// that does end it discards the keys itself.
void TerminalSession::prepare() {
  if (prepared_) return;
  prepared_ = true;
  const int fd = record_.fd;
  for (;;) {
    const bool can_stop = stop_can_come();
    // A run that nothing can bring to the foreground leaves the terminal alone.
    if (!await_foreground(fd)) return;
    const SignalBlock held;
    if (can_stop && in_background(fd)) continue;
    read_modes(record_);
    modes_taken_ = true;
    // The record whole before the handlers may see it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_handed_back = 0;
    g_armed.store(&record_);
    ::tcsetattr(fd, TCSANOW, &record_.during_run);
    break;
  }
  write_all(fd, k_start_sequence);
}

TerminalSession::~TerminalSession() {
  restore();
  disarm(&record_);
  ::close(record_.fd);
}

void TerminalSession::claim() {
  claim_fd(record_.fd);
}

void TerminalSession::show_cursor() {
  write_all(record_.fd, k_show_cursor);
}

void TerminalSession::discard_typeahead() {
  if (claim_fd(record_.fd)) ::tcflush(record_.fd, TCIFLUSH);
}

// Armed until the last of it is written, so that a signal on the way still puts the terminal
// back. A stop in the middle hands the terminal back; a take-back after it, the start sequence
// again, so the restore is then made again from the start.
void TerminalSession::restore() {
  if (!prepared_ || restored_) return;
  restored_ = true;
  const int fd = record_.fd;
  while (modes_taken_) {
    const bool can_stop = stop_can_come();
    if (!claim_fd(fd)) break;
    const std::sig_atomic_t takebacks = g_takebacks;
    write_all(fd, k_restore_sequence);
    const SignalBlock held;
    const bool armed = g_armed.load() == &record_;
    if (armed && g_handed_back) break;  // handed back by a stop since: the shell's already
    if (armed && takebacks != g_takebacks) continue;
    if (can_stop && in_background(fd)) continue;
    ::tcsetattr(fd, TCSANOW, &record_.saved);
    break;
  }
  disarm(&record_);
}

ColourMode colour_mode_for(const char* colorterm) {
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
    return ColourMode::truecolor;
  }
  return ColourMode::indexed;
}

BlankRows blank_rows_by_name(std::string_view term) {
  // The entries of Debian's basic terminal definitions that have bce. screen, tmux and vt100
  // erase in the default colour, so they are painted.
  constexpr std::array<std::string_view, 6> k_erasing = {
      "xterm", "xterm-256color", "linux", "rxvt", "rxvt-unicode", "rxvt-unicode-256color",
  };
  for (const std::string_view name : k_erasing) {
    if (term == name) return BlankRows::erased;
  }
  return BlankRows::painted;
}

GatheredOutput::GatheredOutput(int fd, TickClock* deadline_clock, std::size_t capacity)
    : fd_(fd), deadline_clock_(deadline_clock) {
  text_.reserve(capacity);
}

void GatheredOutput::append_glyph(std::uint8_t byte) {
  note_start();
  append_glyph_utf8(text_, byte);
}

void GatheredOutput::append_glyphs(std::string_view bytes) {
  note_start();
  append_glyphs_utf8(text_, bytes);
}

bool GatheredOutput::due() {
  return !text_.empty() && deadline_clock_ != nullptr && deadline_clock_->ticks() != gathered_at_;
}

void GatheredOutput::write() {
  write_all(fd_, text_);
  drop();
}

void GatheredOutput::drop() {
  text_.clear();
}

}  // namespace ulpurge::platform
