#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "console/screen.h"

namespace ulpurge::platform {
namespace {

using console::Cell;
using console::k_cp437_glyphs;

// A pipe standing in for the terminal; everything written so far can be read back at once.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
    read_end = fds[0];
    write_end = fds[1];
    ::fcntl(read_end, F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  std::string drain() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_end, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

std::string cup(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

std::string utf8_of(std::uint8_t byte) {
  std::string out;
  console::append_glyph_utf8(out, byte);
  return out;
}

// Drops the escape sequences, leaving what the terminal draws as text.
std::string without_escapes(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      i += 2;
      while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E)) ++i;
    } else {
      text += out[i];
    }
  }
  return text;
}

TEST(TerminalDisplay, ColourSettingsAreCompleteAndStartFromZero) {
  const struct {
    std::uint8_t attr;
    ColourMode mode;
    const char* sgr;
  } cases[] = {
      {0x0E, ColourMode::indexed, "\x1b[0;93;40m"},
      {0x07, ColourMode::indexed, "\x1b[0;37;40m"},
      {0x1F, ColourMode::indexed, "\x1b[0;97;44m"},  // white on blue
      {0x04, ColourMode::indexed, "\x1b[0;31;40m"},  // PC red is ANSI red
      {0x43, ColourMode::indexed, "\x1b[0;36;41m"},  // cyan on red
      {0x68, ColourMode::indexed, "\x1b[0;90;43m"},  // dark grey on brown
      {0x0E, ColourMode::truecolor, "\x1b[0;38;2;255;255;85;48;2;0;0;0m"},
      {0x61, ColourMode::truecolor, "\x1b[0;38;2;0;0;170;48;2;170;85;0m"},
      {0x07, ColourMode::truecolor, "\x1b[0;38;2;170;170;170;48;2;0;0;0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << int(c.attr));
    Pipe pipe;
    TerminalDisplay display(pipe.write_end, 80, 25, c.mode);
    display.cell_written(1, 1, Cell{'A', c.attr});
    display.cell_written(1, 2, Cell{'B', c.attr});  // same colour: no second setting
    display.flush(1, 3);
    EXPECT_EQ(pipe.drain(), std::string(c.sgr) + cup(1, 1) + "AB");
  }
}

TEST(TerminalDisplay, ColourModeFromTheEnvironment) {
  EXPECT_EQ(colour_mode_for(nullptr), ColourMode::indexed);
  EXPECT_EQ(colour_mode_for(""), ColourMode::indexed);
  EXPECT_EQ(colour_mode_for("yes"), ColourMode::indexed);
  EXPECT_EQ(colour_mode_for("truecolor"), ColourMode::truecolor);
  EXPECT_EQ(colour_mode_for("24bit"), ColourMode::truecolor);
}

struct SmallTerminal : testing::Test {
  Pipe pipe;
  TerminalDisplay display{pipe.write_end, 5, 3, ColourMode::indexed};
  console::Screen screen{5, 3};
  console::Console console{screen, display, nullptr};
};

TEST_F(SmallTerminal, ClearPaintsEveryCellAndParksTheCursor) {
  console.clear_screen();
  EXPECT_EQ(pipe.drain(), "\x1b[0;37;40m" + cup(1, 1) + "     " + cup(2, 1) + "     " + cup(3, 1) +
                              "     " + cup(1, 1));
}

TEST_F(SmallTerminal, GlyphsAsUtf8AndCursorMovesOnlyWhereNeeded) {
  console.clear_screen();
  console.set_colour(14);
  pipe.drain();
  console.print("\x01\x81");
  // The flush of the clear left the terminal's cursor at 1,1 already.
  EXPECT_EQ(pipe.drain(), "\x1b[0;93;40m\xE2\x98\xBA\xC3\xBC");
  console.print("cde");  // "e" lands in the last column and the model wraps
  EXPECT_EQ(pipe.drain(), "cde" + cup(2, 1));
  console.print("f");
  EXPECT_EQ(pipe.drain(), "f");
}

TEST_F(SmallTerminal, ScrollOnTheBottomRowPaintsTheNewRow) {
  console.clear_screen();
  console.end_line();
  console.end_line();
  console.set_colour(2, 1);
  pipe.drain();
  console.end_line();
  EXPECT_EQ(pipe.drain(), "\x1b[0;32;44m\r\n     " + cup(3, 1));
}

TEST_F(SmallTerminal, FirstFlushPlacesTheCursor) {
  console.set_colour(14);
  EXPECT_EQ(pipe.drain(), cup(1, 1));
  console.set_colour(7, 0);
  EXPECT_EQ(pipe.drain(), "");
}

TEST_F(SmallTerminal, RingSendsABellAtOnce) {
  display.ring();
  EXPECT_EQ(pipe.drain(), "\a");
}

TEST_F(SmallTerminal, BellBytePrintedSendsNothing) {
  console.clear_screen();
  pipe.drain();
  console.print("\a");
  EXPECT_EQ(pipe.drain(), "");
}

// Every byte the screen shows as a glyph goes out as UTF-8; the only byte below 0x20 in the
// stream is the ESC of the sequences the display makes itself.
TEST(TerminalDisplay, NoRawControlByteReachesTheTerminal) {
  Pipe pipe;
  TerminalDisplay display(pipe.write_end, 80, 25, ColourMode::indexed);
  console::Screen screen(80, 25);
  console::Console console(screen, display, nullptr);
  const std::string executed = "\x07\x09\x0A\x0B\x0C\x0D\x1C\x1D\x1E\x1F";
  std::string message;
  std::string glyphs;
  for (int byte = 0; byte < 256; ++byte) {
    if (executed.find(static_cast<char>(byte)) != std::string::npos) continue;
    message += static_cast<char>(byte);
    glyphs += utf8_of(static_cast<std::uint8_t>(byte));
  }
  console.print(message);
  const std::string out = pipe.drain();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    ASSERT_TRUE(byte >= 0x20 || byte == 0x1B) << "control byte " << int(byte) << " at " << i;
  }
  EXPECT_EQ(without_escapes(out), glyphs);
}

// Reads back what a terminal with autowrap off would show: enough of one to check that the
// mirror matches the model cell for cell. Cells start as '?' in an attribute the program never
// uses, so a cell the display forgot to paint shows.
class FakeTerminal {
 public:
  FakeTerminal(int width, int height)
      : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}

  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        const std::size_t end = bytes.find_first_of("Hmhl", i);
        ASSERT_NE(end, std::string::npos);
        sequence(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
      } else if (byte == '\r') {
        col_ = 1;
        ++i;
      } else if (byte == '\n') {
        if (row_ == height_) {
          cells_.erase(cells_.begin(), cells_.begin() + width_);
          cells_.resize(cells_.size() + static_cast<std::size_t>(width_));
        } else {
          ++row_;
        }
        ++i;
      } else {
        ASSERT_GE(byte, 0x20) << "raw control byte " << int(byte);
        char32_t cp;
        int extra = byte < 0x80 ? 0 : byte < 0xE0 ? 1 : 2;
        cp = extra == 0 ? byte : extra == 1 ? (byte & 0x1F) : (byte & 0x0F);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
        i += 1 + extra;
        at(row_, col_) = {cp, attr_};
        if (col_ < width_) ++col_;  // autowrap off: the last column keeps the cursor
      }
    }
  }

  struct Shown {
    char32_t glyph = U'?';
    int attr = -1;
  };
  Shown& at(int row, int col) { return cells_[(row - 1) * width_ + (col - 1)]; }
  int row() const { return row_; }
  int col() const { return col_; }

 private:
  void sequence(const std::string& params, char final) {
    if (final == 'H') {
      ASSERT_EQ(std::sscanf(params.c_str(), "%d;%d", &row_, &col_), 2) << params;
    } else if (final == 'm') {
      int fg, bg;
      ASSERT_EQ(std::sscanf(params.c_str(), "0;%d;%d", &fg, &bg), 2) << params;
      const int fg_ansi = fg >= 90 ? fg - 90 + 8 : fg - 30;
      attr_ = (swap(bg - 40) << 4) | (fg_ansi & 8) | swap(fg_ansi & 7);
    }
  }
  static int swap(int c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); }

  int width_, height_;
  int row_ = 2, col_ = 3;  // wherever the shell left it
  int attr_ = -1;
  std::vector<Shown> cells_;
};

void expect_mirror(const console::Screen& screen, FakeTerminal& terminal, const char* step) {
  SCOPED_TRACE(step);
  for (int row = 1; row <= screen.height(); ++row) {
    for (int col = 1; col <= screen.width(); ++col) {
      const Cell cell = screen.cell(row, col);
      const auto shown = terminal.at(row, col);
      ASSERT_EQ(shown.glyph, k_cp437_glyphs[cell.ch]) << "row " << row << " col " << col;
      ASSERT_EQ(shown.attr, cell.attr) << "row " << row << " col " << col;
    }
  }
  EXPECT_EQ(terminal.row(), screen.cursor_row());
  EXPECT_EQ(terminal.col(), screen.cursor_col());
}

TEST(TerminalDisplay, TerminalShowsWhatTheScreenHolds) {
  Pipe pipe;
  TerminalDisplay display(pipe.write_end, 20, 6, ColourMode::indexed);
  console::Screen screen(20, 6);
  console::Console console(screen, display, nullptr);
  FakeTerminal terminal(20, 6);
  const auto step = [&](const char* name, auto&& action) {
    action();
    terminal.feed(pipe.drain());
    expect_mirror(screen, terminal, name);
  };
  step("clear", [&] { console.clear_screen(); });
  step("yellow", [&] { console.set_colour(14); });
  step("short", [&] { console.print("hello"); });
  step("line end", [&] { console.end_line(); });
  step("exactly one row", [&] { console.print(std::string(20, 'x')); });
  step("line end after a full row", [&] { console.end_line(); });
  step("tab and glyphs", [&] { console.print(" Found....: \tBOB\x01\x81\xDB"); });
  for (int i = 0; i < 8; ++i) {
    step("scrolling rows", [&] {
      console.print("line " + std::to_string(i) +
                    std::string(static_cast<std::size_t>(i * 3), '-'));
      console.end_line();
    });
  }
  step("grey", [&] { console.set_colour(7, 0); });
  step("scroll in grey", [&] { console.end_line(); });
  step("home and moves", [&] { console.print("\x0Btop\x1F\x1F\x1D\x1D!\x1E#"); });
  step("right across the edge",
       [&] { console.print("\x0B" + std::string(19, 'r') + "\x1C\x1Cs"); });
  step("bottom right", [&] { console.print("\x0B\x1F\x1F\x1F\x1F\x1F" + std::string(20, 'b')); });
  step("form feed in blue", [&] {
    console.set_colour(15, 1);
    console.print(
        "\x0C"
        "after\tclear");
  });
  step("tab wrapping", [&] { console.print(std::string(11, 't') + "\tX"); });
  step("line feed byte", [&] { console.print("a\nb\rc"); });
  step("long message", [&] { console.print(std::string(130, 'L')); });
}

// A terminal that takes the output slowly: every byte still arrives, in order.
TEST(TerminalDisplay, SlowTerminalGetsEveryByte) {
  Pipe pipe;
  ::fcntl(pipe.write_end, F_SETPIPE_SZ, 4096);
  ::fcntl(pipe.write_end, F_SETFL, O_NONBLOCK);
  ::fcntl(pipe.read_end, F_SETFL, 0);
  std::string received;
  std::thread reader([&] {
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipe.read_end, buf, sizeof buf)) != 0) {
      if (n > 0) received.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  {
    TerminalDisplay display(pipe.write_end, 200, 50, ColourMode::indexed);
    display.cleared(0x07);
    display.flush(1, 1);
  }
  ::close(pipe.write_end);
  pipe.write_end = -1;
  reader.join();
  std::string want = "\x1b[0;37;40m";
  for (int row = 1; row <= 50; ++row) want += cup(row, 1) + std::string(200, ' ');
  want += cup(1, 1);
  EXPECT_EQ(received, want);
}

TEST(PlainDisplay, MessagesAsPlainLines) {
  const struct {
    const char* name;
    std::string printed;
    const char* want;
  } cases[] = {
      {"glyphs", "\x01\x81\xFF", "\xE2\x98\xBA\xC3\xBC\xC2\xA0"},
      {"NUL is a blank", std::string("a\0b", 3), "a b"},
      {"escape is an arrow", "\x1b[0m", "\xE2\x86\x90[0m"},
      {"tab after the label", " Found....: \tBOB", " Found....:     BOB"},
      {"tab at the start", "\tx", "        x"},
      {"tab stops restart after a line end", "abc\nde\tx", "abc\nde      x"},
      {"line feed and carriage return", "a\nb\rc", "a\nb\nc"},
      {"executed controls dropped", "\a\x0B\x0C\x1C\x1D\x1E\x1Fz", "z"},
      {"other controls are glyphs", "\x08\x0E", "\xE2\x97\x98\xE2\x99\xAB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    PlainDisplay display(pipe.write_end);
    display.text_printed(c.printed);
    display.flush(1, 1);
    EXPECT_EQ(pipe.drain(), c.want);
  }
}

TEST(PlainDisplay, ThroughTheConsoleOnlyTheTextShows) {
  Pipe pipe;
  PlainDisplay display(pipe.write_end);
  console::Screen screen(10, 2);
  console::Console console(screen, display, nullptr);
  console.clear_screen();
  console.set_colour(14);
  console.print("Bob is here and wraps");  // longer than the screen: no line break in the text
  EXPECT_EQ(pipe.drain(), "Bob is here and wraps");
  console.end_line();
  console.end_line();
  console.end_line();  // scrolls the screen; a plain display only sees the line ends
  EXPECT_EQ(pipe.drain(), "\n\n\n");
  display.ring();
  EXPECT_EQ(pipe.drain(), "");
}

TEST(PlainDisplay, FinishEndsOnlyAnUnfinishedLine) {
  Pipe pipe;
  PlainDisplay display(pipe.write_end);
  display.line_ended();
  display.text_printed("Error 241");
  display.flush(1, 1);
  display.finish();
  display.finish();
  EXPECT_EQ(pipe.drain(), "\nError 241\n");

  display.text_printed("done");
  display.line_ended();
  display.flush(1, 1);
  display.finish();
  EXPECT_EQ(pipe.drain(), "done\n");
}

// A pseudo-terminal with its slave side open, as the shell would have it.
struct Pty : testing::Test {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  termios original{};

  void open_pty(unsigned short cols, unsigned short rows) {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, &size), 0);
    ASSERT_EQ(::tcgetattr(slave, &original), 0);
  }
  void SetUp() override { open_pty(100, 40); }
  void TearDown() override {
    ::close(master);
    ::close(slave);
  }

  tcflag_t lflag() {
    termios now{};
    EXPECT_EQ(::tcgetattr(slave, &now), 0);
    return now.c_lflag;
  }
  // What the terminal side received, waiting a little for it to arrive.
  std::string received(std::size_t want, int timeout_ms = 2000) {
    std::string out;
    while (out.size() < want) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) break;
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  bool slave_readable(int timeout_ms) {
    pollfd p{slave, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
  }
};

constexpr tcflag_t k_echo_flags = ECHO | ECHOE | ECHOK | ECHONL;

TEST_F(Pty, SessionSilencesEchoAndPutsEverythingBack) {
  ASSERT_NE(original.c_lflag & ECHO, 0u);
  {
    auto session = TerminalSession::open("xterm", name);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->width(), 100);
    EXPECT_EQ(session->height(), 40);
    EXPECT_EQ(lflag() & k_echo_flags, 0u);
    EXPECT_NE(lflag() & ICANON, 0u);
    EXPECT_EQ(received(11), "\x1b[?25l\x1b[?7l");
    session->restore();
    EXPECT_EQ(lflag(), original.c_lflag);
    session->restore();
  }
  EXPECT_EQ(lflag(), original.c_lflag);
  // Restored once, though restore() ran twice and the destructor once more.
  EXPECT_EQ(received(22, 200), "\x1b[?7h\x1b[?25h");
}

TEST_F(Pty, KeysTypedBeforeTheRunStayQueued) {
  ASSERT_EQ(::write(master, "ls\n", 3), 3);
  ASSERT_TRUE(slave_readable(2000));
  auto session = TerminalSession::open("xterm", name);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(slave_readable(0));
  session->discard_typeahead();
  EXPECT_FALSE(slave_readable(0));
}

TEST_F(Pty, SignalRestoreUsesTheRecord) {
  auto session = TerminalSession::open(nullptr, name);  // no TERM: still a terminal
  ASSERT_NE(session, nullptr);
  received(11);
  const TerminalRestore record = session->restore_record();
  errno = EDOM;
  restore_terminal_from_signal(record);
  EXPECT_EQ(errno, EDOM);
  EXPECT_EQ(lflag(), original.c_lflag);
  EXPECT_EQ(received(11), "\x1b[?7h\x1b[?25h");
  restore_terminal_from_signal(TerminalRestore{});  // no terminal: nothing to do
}

TEST_F(Pty, ShowCursorOnly) {
  auto session = TerminalSession::open("xterm", name);
  ASSERT_NE(session, nullptr);
  received(11);
  session->show_cursor();
  EXPECT_EQ(received(6), "\x1b[?25h");
  EXPECT_EQ(lflag() & k_echo_flags, 0u);
}

TEST_F(Pty, UnknownSizeIsEightyByTwentyFive) {
  TearDown();
  open_pty(0, 0);
  auto session = TerminalSession::open("xterm", name);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->width(), 80);
  EXPECT_EQ(session->height(), 25);
}

TEST_F(Pty, NoSessionForDumbOrMissingTerminals) {
  EXPECT_EQ(TerminalSession::open("dumb", name), nullptr);
  EXPECT_EQ(lflag(), original.c_lflag);
  EXPECT_EQ(TerminalSession::open("xterm", "/nonexistent/tty"), nullptr);
  EXPECT_EQ(TerminalSession::open("xterm", "/dev/null"), nullptr);  // a device, not a terminal
}

}  // namespace
}  // namespace ulpurge::platform
