#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"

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

// Printing cannot fail, so a device that goes away (a hung-up terminal, a closed pipe) just
// stops receiving. A descriptor that would block is waited for, but not for ever.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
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

std::unique_ptr<TerminalSession> TerminalSession::open(const char* term, const char* path) {
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return nullptr;
  int fd;
  do {
    fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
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
  return std::unique_ptr<TerminalSession>(new TerminalSession(fd, saved, width, height));
}

// TCSANOW, not TCSAFLUSH: keys typed before the run must stay queued for the shell. NOFLSH
// for the same reason: the interrupt key is a break request, and the terminal's own flush
// would throw away the keys typed before it (and output not yet sent) even when the break
// does not end the run. A break that does end it discards the keys itself.
TerminalSession::TerminalSession(int fd, const termios& saved, int width, int height)
    : fd_(fd), saved_(saved), during_run_(saved), width_(width), height_(height) {
  during_run_.c_lflag &= ~k_echo_flags;
  during_run_.c_lflag |= NOFLSH;
}

void TerminalSession::prepare() {
  if (prepared_) return;
  prepared_ = true;
  ::tcsetattr(fd_, TCSANOW, &during_run_);
  write_all(fd_, k_start_sequence);
}

TerminalSession::~TerminalSession() {
  restore();
  ::close(fd_);
}

void TerminalSession::show_cursor() {
  write_all(fd_, k_show_cursor);
}

void TerminalSession::discard_typeahead() {
  ::tcflush(fd_, TCIFLUSH);
}

void TerminalSession::restore() {
  if (!prepared_ || restored_) return;
  restored_ = true;
  write_all(fd_, k_restore_sequence);
  ::tcsetattr(fd_, TCSANOW, &saved_);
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
