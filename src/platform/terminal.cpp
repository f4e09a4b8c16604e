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

// The VGA text palette, by PC colour number.
constexpr std::array<std::uint32_t, 16> k_vga_palette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// PC colours put red in bit 2 and blue in bit 0; ANSI colours the other way round.
int ansi_colour(int pc) {
  return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
}

void append_rgb(std::string& out, std::uint32_t rgb) {
  out += std::to_string((rgb >> 16) & 0xFF);
  out += ';';
  out += std::to_string((rgb >> 8) & 0xFF);
  out += ';';
  out += std::to_string(rgb & 0xFF);
}

}  // namespace

namespace {

// Only fcntl(), write() and tcsetattr(), so that a signal handler may call it; errno is kept.
// A handler must never block: a terminal whose output is held up (Ctrl+S, a window nobody
// reads) gets what it takes at once and the rest of the sequence is dropped. The modes are
// applied at once either way, and the descriptor's own flags are put back.
void apply_from_signal(int fd, std::string_view sequence, const termios& modes) noexcept {
  if (fd < 0) return;
  const int saved_errno = errno;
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

void restore_terminal_from_signal(const TerminalRestore& record) noexcept {
  apply_from_signal(record.fd, k_restore_sequence, record.saved);
}

void reapply_terminal_from_signal(const TerminalRestore& record) noexcept {
  apply_from_signal(record.fd, k_start_sequence, record.during_run);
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

std::size_t most_gathered_output(int width) {
  constexpr std::size_t k_per_cell = 4;
  constexpr std::size_t k_per_row = 16;
  return k_gathered_output_limit + static_cast<std::size_t>(width) * k_per_cell + k_per_row;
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

TerminalDisplay::TerminalDisplay(int fd, int width, int height, ColourMode mode, TickClock& clock,
                                 BlankRows blank_rows)
    : width_(width),
      height_(height),
      mode_(mode),
      blank_rows_(blank_rows),
      out_(fd, &clock, most_gathered_output(width)) {}

void TerminalDisplay::glyphs_written(int row, int col, std::string_view glyphs, std::uint8_t attr) {
  set_attribute(attr);
  move_to(row, col);
  out_.append_glyphs(glyphs);
  const int next_col = col + static_cast<int>(glyphs.size());
  if (next_col <= width_) {
    term_col_ = next_col;
  } else {
    term_row_ = 0;
  }
  out_.spill();
}

void TerminalDisplay::cleared(std::uint8_t attr) {
  set_attribute(attr);
  for (int row = 1; row <= height_; ++row) blank_row(row);
}

// A line feed on the bottom row scrolls the terminal; the row it brings in is made blank in
// the current colour, since not every terminal fills it so.
void TerminalDisplay::scrolled(std::uint8_t attr) {
  set_attribute(attr);
  if (term_row_ != height_) move_to(height_, 1);
  out_.append("\r\n");
  term_row_ = height_;
  term_col_ = 1;
  blank_row(height_);
}

void TerminalDisplay::flush_when_due(int cursor_row, int cursor_col) {
  if (out_.due()) flush(cursor_row, cursor_col);
}

void TerminalDisplay::flush(int cursor_row, int cursor_col) {
  move_to(cursor_row, cursor_col);
  out_.write();
}

void TerminalDisplay::repaint(std::span<const Cell> cells, int cursor_row, int cursor_col) {
  // Nothing of what the terminal had is known any more: not its colour, not its cursor.
  out_.drop();
  sent_attr_ = -1;
  term_row_ = 0;
  for (int row = 1; row <= height_; ++row) {
    move_to(row, 1);
    for (int col = 1; col <= width_; ++col) {
      const Cell cell = cells[static_cast<std::size_t>((row - 1) * width_ + (col - 1))];
      set_attribute(cell.attr);
      out_.append_glyph(cell.ch);
    }
    term_row_ = 0;  // after the last column terminals differ
    out_.spill();
  }
  flush(cursor_row, cursor_col);
}

void TerminalDisplay::ring() {
  out_.append("\a");
  out_.write();
}

// A complete setting each time, starting from 0, so the terminal's own defaults never show.
// The blink bit is left out: the program never sets it.
void TerminalDisplay::set_attribute(std::uint8_t attr) {
  if (attr == sent_attr_) return;
  sent_attr_ = attr;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  std::string sgr = "\x1b[0;";
  if (mode_ == ColourMode::truecolor) {
    sgr += "38;2;";
    append_rgb(sgr, k_vga_palette[fg]);
    sgr += ";48;2;";
    append_rgb(sgr, k_vga_palette[bg]);
  } else {
    sgr += std::to_string(((fg & 8) ? 90 : 30) + ansi_colour(fg & 7));
    sgr += ';';
    sgr += std::to_string(40 + ansi_colour(bg));
  }
  sgr += 'm';
  out_.append(sgr);
}

void TerminalDisplay::move_to(int row, int col) {
  if (row == term_row_ && col == term_col_) return;
  char cup[32];
  const int length = std::snprintf(cup, sizeof cup, "\x1b[%d;%dH", row, col);
  out_.append(std::string_view(cup, static_cast<std::size_t>(length)));
  term_row_ = row;
  term_col_ = col;
}

// Erased, the cursor stays at the row's start; painted, it ends past the last column, where
// terminals differ.
void TerminalDisplay::blank_row(int row) {
  move_to(row, 1);
  if (blank_rows_ == BlankRows::erased) {
    out_.append("\x1b[K");
  } else {
    out_.append(static_cast<std::size_t>(width_), ' ');
    term_row_ = 0;
  }
  out_.spill();
}

PlainDisplay::PlainDisplay(int fd, TickClock* deadline_clock)
    : out_(fd, deadline_clock, k_gathered_output_limit) {}

// Printable ASCII, the bulk of every message, goes in a run at a time.
void PlainDisplay::text_printed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t ascii = own_glyph_run(bytes);
    if (ascii > 0) {
      out_.append(bytes.substr(0, ascii));
      column_ += static_cast<int>(ascii);
      bytes.remove_prefix(ascii);
      continue;
    }
    const auto byte = static_cast<std::uint8_t>(bytes.front());
    bytes.remove_prefix(1);
    switch (byte) {
      case 0x09: {
        const int blanks = 8 - column_ % 8;
        out_.append(static_cast<std::size_t>(blanks), ' ');
        column_ += blanks;
        break;
      }
      case 0x0A:
      case 0x0D:
        out_.append("\n");
        column_ = 0;
        break;
      default:
        // The other controls show nothing.
        if (!is_control_byte(byte)) {
          out_.append_glyph(byte);
          ++column_;
        }
        break;
    }
  }
  out_.spill();
}

void PlainDisplay::line_ended() {
  out_.append("\n");
  column_ = 0;
  out_.spill();
}

void PlainDisplay::flush_when_due(int, int) {
  if (out_.due()) out_.write();
}

void PlainDisplay::flush(int, int) {
  out_.write();
}

void PlainDisplay::finish() {
  if (column_ != 0) line_ended();
  out_.write();
}

}  // namespace ulpurge::platform
