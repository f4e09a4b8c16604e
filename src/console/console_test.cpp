#include "console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/plain_display.h"
#include "console/terminal_display.h"
#include "platform/cp437.h"
#include "support/fake_clock.h"
#include "support/recording_display.h"
#include "support/terminal_pipe.h"

namespace ulpurge::console {
namespace {

using platform::BlankRows;
using platform::ColourMode;
using platform::k_cp437_glyphs;
using platform::k_gathered_output_limit;
using test_support::cup;
using test_support::FakeClock;
using test_support::Pipe;
using test_support::RecordingDisplay;
using test_support::TickingClock;

struct ConsoleFixture : testing::Test {
  Screen screen{3, 2};
  RecordingDisplay display;
  int tones = 0;
  bool lost = false;
  Console console{screen, display,
                  [this] {
                    ++tones;
                    display.events.push_back("tone");
                  },
                  [this] { return std::exchange(lost, false); }};
};

// How many of the display's events are of the kind `kind` ("check ", "write out ", ...).
long count_of(const std::vector<std::string>& events, std::string_view kind) {
  return std::count_if(events.begin(), events.end(),
                       [&](const std::string& event) { return event.starts_with(kind); });
}

std::string cursor_of(const Screen& screen) {
  return std::to_string(screen.cursor_row()) + "," + std::to_string(screen.cursor_col());
}

// Protects what a message costs and that what a display writes is whole: every operation asks
// the display once whether its output is due (one look at the clock, at most one write), after
// the whole operation is on the screen, and no operation makes it write on its own.
TEST_F(ConsoleFixture, EachOperationAsksTheDisplayOnceWithTheScreenItLeft) {
  struct Operation {
    const char* what;
    std::function<void()> run;
  };
  const Operation operations[] = {
      {"clearing the screen", [&] { console.clear_screen(); }},
      {"a colour", [&] { console.set_colour(14); }},
      {"a colour and background", [&] { console.set_colour(7, 0); }},
      {"a print that wraps", [&] { console.print("abcd"); }},
      {"a line end that scrolls", [&] { console.end_line(); }},
      {"an empty print", [&] { console.print(""); }},
      {"a message that wraps and scrolls", [&] { console.print_line("abcd"); }},
      {"an empty message", [&] { console.print_line(""); }},
      {"a print with a bell", [&] { console.print("a\ab"); }},
  };
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.what);
    display.events.clear();
    operation.run();
    ASSERT_FALSE(display.events.empty());
    EXPECT_EQ(count_of(display.events, "check "), 1);
    EXPECT_EQ(display.events.back(), "check " + cursor_of(screen));
    EXPECT_EQ(count_of(display.events, "write out "), 0);
  }
  EXPECT_EQ(console.screen().attribute(), 0x07);
}

// A bell in a message is one tone, queued where it stands in the text, and takes no cell; a
// display that shows the text gets it as printed, and the message's line end.
TEST_F(ConsoleFixture, ABellIsOneToneInItsPlaceAndTakesNoCell) {
  console.print_line("a\ab");
  EXPECT_EQ(tones, 1);
  EXPECT_EQ(screen.cell(1, 1).ch, 'a');
  EXPECT_EQ(screen.cell(1, 2).ch, 'b');
  const auto at = [&](const char* event) {
    return std::find(display.events.begin(), display.events.end(), event) - display.events.begin();
  };
  EXPECT_LT(at("cell 1,1 61/07"), at("tone"));
  EXPECT_LT(at("tone"), at("cell 1,2 62/07"));
  EXPECT_EQ(display.lines, (std::vector<std::string>{"a\ab", ""}));
}

// Protects a whole screen before a pause, a beep, a wait and the end: writing out writes at
// once, catching up only when the output is due; a display that lost what it showed gets the
// whole screen drawn instead, once.
TEST_F(ConsoleFixture, WritingOutWritesAtOnceAndALostScreenIsDrawnWholeOnce) {
  console.print("ab");
  struct Step {
    bool lost;       // the display lost what it showed just before
    bool write_out;  // else a catch-up
    const char* expected;
  };
  const Step steps[] = {
      {false, true, "write out 1,3"}, {false, false, "check 1,3"}, {true, false, "repaint 1,3"},
      {false, false, "check 1,3"},    {true, true, "repaint 1,3"}, {false, true, "write out 1,3"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.expected);
    display.events.clear();
    lost = step.lost;
    if (step.write_out) {
      console.write_out();
    } else {
      console.write_out_when_due();
    }
    EXPECT_EQ(display.events, std::vector<std::string>{step.expected});
  }
  const std::span<const Cell> cells = screen.cells();
  EXPECT_TRUE(
      std::equal(cells.begin(), cells.end(), display.repainted.begin(), display.repainted.end()));
  EXPECT_EQ(display.repainted[0].ch, 'a');
}

TEST(Console, LetsGoOfTheScreenWhenDestroyed) {
  Screen screen(3, 2);
  RecordingDisplay display;
  { Console console(screen, display, nullptr); }
  screen.print("a\a");
  EXPECT_TRUE(display.events.empty());
}

TEST(Console, BellWithoutAToneHandlerIsHarmless) {
  Screen screen(3, 2);
  RecordingDisplay display;
  Console console(screen, display, nullptr);
  console.print("\a");
  EXPECT_EQ(display.events, (std::vector<std::string>{"text \a", "check 1,1"}));
}

// The console onto the real displays: what a terminal shows, and what a plain display writes.

std::string utf8_of(std::uint8_t byte) {
  std::string out;
  platform::append_glyph_utf8(out, byte);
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

// A display that writes after every change, so that each step's bytes can be read at once.
struct SmallTerminal : testing::Test {
  Pipe pipe;
  TickingClock clock;
  TerminalDisplay display{pipe.write_end.get(), 5, 3, ColourMode::indexed, clock};
  Screen screen{5, 3};
  Console console{screen, display, nullptr};
};

TEST_F(SmallTerminal, ClearPaintsEveryCellAndParksTheCursor) {
  console.clear_screen();
  EXPECT_EQ(pipe.drain(), "\x1b[0;37;40m" + cup(1, 1) + "     " + cup(2, 1) + "     " + cup(3, 1) +
                              "     " + cup(1, 1));
}

TEST_F(SmallTerminal, GlyphsAsUtf8AndCursorMovesOnlyWhereNeeded) {
  console.clear_screen();
  pipe.drain();
  // The colour is sent as soon as it is set, before any text needs it.
  console.set_colour(14);
  EXPECT_EQ(pipe.drain(), "\x1b[0;93;40m");
  console.print("\x01\x81");
  // The write-out of the clear left the terminal's cursor at 1,1 already.
  EXPECT_EQ(pipe.drain(), "\xE2\x98\xBA\xC3\xBC");
  console.print("cde");  // "e" lands in the last column and the model wraps
  EXPECT_EQ(pipe.drain(), "cde" + cup(2, 1));
  console.print("f");
  EXPECT_EQ(pipe.drain(), "f");
}

TEST_F(SmallTerminal, ScrollOnTheBottomRowPaintsTheNewRow) {
  console.clear_screen();
  console.end_line();
  console.end_line();
  pipe.drain();
  // Line ends that only move the cursor write nothing; the next write places it.
  console.set_colour(2, 1);
  EXPECT_EQ(pipe.drain(), "\x1b[0;32;44m" + cup(3, 1));
  console.end_line();
  EXPECT_EQ(pipe.drain(), "\r\n     " + cup(3, 1));
}

TEST_F(SmallTerminal, FirstFlushPlacesTheCursorAndEveryColourIsSentWhenSet) {
  // A colour setting reaches the terminal when it is set, before any text needs it.
  console.set_colour(14);
  EXPECT_EQ(pipe.drain(), "\x1b[0;93;40m" + cup(1, 1));
  console.set_colour(7, 0);
  EXPECT_EQ(pipe.drain(), "\x1b[0;37;40m");
  console.set_colour(7, 0);
  EXPECT_EQ(pipe.drain(), "");
}

// The shell wrote over the screen while the run was stopped: on going on, the whole screen is
// drawn again from the model, and what had been gathered for the terminal is not sent twice.
TEST(TerminalDisplay, AScreenThatWasLostIsDrawnAgainWhole) {
  Pipe pipe;
  FakeClock clock;
  TerminalDisplay display{pipe.write_end.get(), 3, 2, ColourMode::indexed, clock};
  Screen screen{3, 2};
  bool lost = false;
  Console console{screen, display, nullptr, [&] { return std::exchange(lost, false); }};
  console.clear_screen();
  console.set_colour(14);
  console.print("ab");
  console.set_colour(7, 0);
  console.print("c");
  console.write_out();
  pipe.drain();

  console.write_out_when_due();
  EXPECT_EQ(pipe.drain(), "") << "nothing was lost";
  const std::string whole =
      cup(1, 1) + "\x1b[0;93;40mab\x1b[0;37;40mc" + cup(2, 1) + "d  " + cup(2, 2);
  console.print("d");
  EXPECT_EQ(pipe.drain(), "") << "not due yet";
  lost = true;
  console.write_out_when_due();  // the gathered cell is part of the screen drawn again
  EXPECT_EQ(pipe.drain(), whole);
  console.write_out();
  EXPECT_EQ(pipe.drain(), "") << "drawn again once only";
  lost = true;
  console.print("");
  EXPECT_EQ(pipe.drain(), whole);
}

// Output waits for the clock to tick and then goes out whole at the next change or check,
// the cursor where the screen has it; showing, and a bell, do not wait.
TEST(TerminalDisplay, OutputIsGatheredUntilTheClockTicks) {
  Pipe pipe;
  FakeClock clock;
  TerminalDisplay display{pipe.write_end.get(), 5, 3, ColourMode::indexed, clock};
  Screen screen{5, 3};
  Console console{screen, display, nullptr};
  console.clear_screen();
  console.set_colour(14);
  console.print("ab");
  console.end_line();
  console.write_out_when_due();
  EXPECT_EQ(pipe.drain(), "") << "the clock has not ticked";

  const std::string blanks = "\x1b[0;37;40m" + cup(1, 1) + "     " + cup(2, 1) + "     " +
                             cup(3, 1) + "     " + "\x1b[0;93;40m" + cup(1, 1) + "ab";
  clock.wait_for_change();
  console.print("c");
  EXPECT_EQ(pipe.drain(), blanks + cup(2, 1) + "c");
  console.print("d");
  clock.wait_for_change();
  EXPECT_EQ(pipe.drain(), "") << "a tick passed, but nothing looked";
  console.write_out_when_due();
  EXPECT_EQ(pipe.drain(), "d");

  console.print("e");
  console.write_out();
  EXPECT_EQ(pipe.drain(), "e");
  console.print("f");
  display.ring();
  EXPECT_EQ(pipe.drain(), "f\a");
  console.write_out();
  EXPECT_EQ(pipe.drain(), "") << "nothing left to write";
}

// Where the terminal erases in the current colour, a scrolled-in or cleared row is erased
// (EL) instead of painted, and the cursor stays known: no cursor move after a scroll.
TEST(TerminalDisplay, ARowIsErasedWhereTheTerminalErasesInTheCurrentColour) {
  struct Case {
    BlankRows blank_rows;
    std::string clear;
    std::string scroll;
  };
  const Case cases[] = {
      {BlankRows::painted, "\x1b[0;37;40m" + cup(1, 1) + "   " + cup(2, 1) + "   " + cup(1, 1),
       "\x1b[0;32;44m\r\n   " + cup(2, 1)},
      {BlankRows::erased, "\x1b[0;37;40m" + cup(1, 1) + "\x1b[K" + cup(2, 1) + "\x1b[K" + cup(1, 1),
       "\x1b[0;32;44m\r\n\x1b[K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blank_rows == BlankRows::erased ? "erased" : "painted");
    Pipe pipe;
    TickingClock clock;
    TerminalDisplay display{pipe.write_end.get(), 3, 2, ColourMode::indexed, clock, c.blank_rows};
    Screen screen{3, 2};
    Console console{screen, display, nullptr};
    console.clear_screen();
    EXPECT_EQ(pipe.drain(), c.clear);
    console.end_line();
    console.write_out();
    pipe.drain();
    console.set_colour(2, 1);
    console.end_line();
    EXPECT_EQ(pipe.drain(), c.scroll);
  }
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
  TickingClock clock;
  TerminalDisplay display(pipe.write_end.get(), 80, 25, ColourMode::indexed, clock);
  Screen screen(80, 25);
  Console console(screen, display, nullptr);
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
// uses, and a scroll brings them in so, so a cell the display forgot to paint shows. An erase
// (EL) fills in the current colour, as a terminal with bce does.
class FakeTerminal {
 public:
  FakeTerminal(int width, int height)
      : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}

  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        const std::size_t end = bytes.find_first_of("HmhlK", i);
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
    } else if (final == 'K') {
      ASSERT_EQ(params, "");
      for (int col = col_; col <= width_; ++col) at(row_, col) = {U' ', attr_};
    }
  }
  static int swap(int c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); }

  int width_, height_;
  int row_ = 2, col_ = 3;  // wherever the shell left it
  int attr_ = -1;
  std::vector<Shown> cells_;
};

enum class Cursor { placed, anywhere };

void expect_mirror(const Screen& screen, FakeTerminal& terminal, const char* step,
                   Cursor cursor = Cursor::placed) {
  SCOPED_TRACE(step);
  for (int row = 1; row <= screen.height(); ++row) {
    for (int col = 1; col <= screen.width(); ++col) {
      const Cell cell = screen.cell(row, col);
      const auto shown = terminal.at(row, col);
      ASSERT_EQ(shown.glyph, k_cp437_glyphs[cell.ch]) << "row " << row << " col " << col;
      ASSERT_EQ(shown.attr, cell.attr) << "row " << row << " col " << col;
    }
  }
  if (cursor == Cursor::anywhere) return;
  EXPECT_EQ(terminal.row(), screen.cursor_row());
  EXPECT_EQ(terminal.col(), screen.cursor_col());
}

// Each step is gathered and goes out when the clock has ticked; what the terminal then shows
// is the screen, whether rows are painted or erased. A step that only moves the cursor (hidden
// while the run lasts) has nothing to write; showing puts the cursor where the screen has it.
class TerminalShowsWhatTheScreenHolds : public testing::TestWithParam<BlankRows> {};

TEST_P(TerminalShowsWhatTheScreenHolds, AfterEveryStep) {
  Pipe pipe;
  FakeClock clock;
  TerminalDisplay display(pipe.write_end.get(), 20, 6, ColourMode::indexed, clock, GetParam());
  Screen screen(20, 6);
  Console console(screen, display, nullptr);
  FakeTerminal terminal(20, 6);
  const auto step = [&](const char* name, auto&& action) {
    action();
    ASSERT_EQ(pipe.drain(), "") << name << ": written before the tick";
    clock.wait_for_change();
    console.write_out_when_due();
    terminal.feed(pipe.drain());
    expect_mirror(screen, terminal, name, Cursor::anywhere);
    console.write_out();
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
  // The text is put together by appending: g++ 12 at -O3 warns falsely about a literal in front.
  step("right across the edge",
       [&] { console.print(std::string("\x0B").append(19, 'r').append("\x1C\x1Cs")); });
  step("bottom right",
       [&] { console.print(std::string("\x0B\x1F\x1F\x1F\x1F\x1F").append(20, 'b')); });
  step("form feed in blue", [&] {
    console.set_colour(15, 1);
    console.print(
        "\x0C"
        "after\tclear");
  });
  step("tab wrapping", [&] { console.print(std::string(11, 't') + "\tX"); });
  step("line feed byte", [&] { console.print("a\nb\rc"); });
  step("long message", [&] { console.print(std::string(130, 'L')); });
  step("more than a screenful", [&] {
    console.set_colour(14);
    for (int i = 0; i < 40; ++i) console.print_line("many " + std::to_string(i));
  });
  step("a line after them", [&] { console.print_line("last"); });
  step("a screenful and more together", [&] { console.print_lines(" Found....: JOHN", 1000); });
  step("a few together", [&] { console.print_lines(" Found....: MARY", 3); });
}

INSTANTIATE_TEST_SUITE_P(BlankRows, TerminalShowsWhatTheScreenHolds,
                         testing::Values(BlankRows::painted, BlankRows::erased),
                         [](const testing::TestParamInfo<BlankRows>& info) {
                           return info.param == BlankRows::erased ? "Erased" : "Painted";
                         });

// A terminal shows only the screen. A line now and then goes out as it is, a scroll; a screenful
// and more of them within one tick goes out at the tick as the screen painted once, whichever
// way rows are made blank, and the terminal then shows the screen cell for cell.
TEST(TerminalDisplay, ALineEveryFewTicksIsAScrollAndAScreenfulInOneTickIsOnePaint) {
  const std::string line = " Found....: JOHN SMITH";
  for (const BlankRows blank_rows : {BlankRows::painted, BlankRows::erased}) {
    SCOPED_TRACE(blank_rows == BlankRows::erased ? "erased" : "painted");
    Pipe pipe{1 << 20};
    FakeClock clock;
    TerminalDisplay display(pipe.write_end.get(), 80, 25, ColourMode::indexed, clock, blank_rows);
    Screen screen(80, 25);
    Console console(screen, display, nullptr);
    FakeTerminal terminal(80, 25);
    console.clear_screen();
    console.set_colour(14);
    for (int i = 0; i < 30; ++i) console.print_line("head " + std::to_string(i));
    console.write_out();
    terminal.feed(pipe.drain());
    expect_mirror(screen, terminal, "at the bottom row");

    const std::string blank_row =
        blank_rows == BlankRows::erased ? "\x1b[K" : std::string(80, ' ') + cup(25, 1);
    for (int i = 0; i < 4; ++i) {
      console.print_line(line);
      for (int tick = 0; tick < 3; ++tick) clock.wait_for_change();
      console.write_out_when_due();
      const std::string sent = pipe.drain();
      EXPECT_EQ(sent, line + "\r\n" + blank_row) << "line " << i;
      terminal.feed(sent);
      expect_mirror(screen, terminal, "a line every few ticks");
    }

    for (int i = 0; i < 3000; ++i) console.print_line(line);
    EXPECT_EQ(pipe.drain(), "") << "sent before the tick";
    clock.wait_for_change();
    console.write_out_when_due();
    const std::string painted = pipe.drain();
    EXPECT_EQ(painted.find("\r\n"), std::string::npos) << "scrolled";
    EXPECT_EQ(without_escapes(painted).size(), 80u * 25u) << "every cell once";
    EXPECT_LT(painted.size(), 25u * (80u + 24u));
    terminal.feed(painted);
    expect_mirror(screen, terminal, "a screenful and more in one tick");
    console.write_out();
    EXPECT_EQ(pipe.drain(), "") << "painted twice";

    // The next line is again a scroll of its own.
    console.print_line(line);
    clock.wait_for_change();
    console.write_out_when_due();
    const std::string next = pipe.drain();
    EXPECT_NE(next.find(line + "\r\n"), std::string::npos) << next;
    EXPECT_LT(next.size(), 200u);
    terminal.feed(next);
    expect_mirror(screen, terminal, "the line after the paint");
  }
}

// On a screen whose painting costs more than the gathering limit, the first piece goes out at
// the limit without waiting for the tick; what follows in the same tick is drawn over and goes
// out at the tick as the screen, so the terminal is sent about a screen a tick, not the lines.
TEST(TerminalDisplay, AFullGatheringIsWrittenWithoutWaitingForTheTickAndTheRestAsTheScreen) {
  constexpr int k_width = 300;
  constexpr int k_height = 250;
  Pipe pipe{1 << 20};
  FakeClock clock;
  TerminalDisplay display{pipe.write_end.get(), k_width, k_height, ColourMode::indexed, clock};
  Screen screen{k_width, k_height};
  Console console{screen, display, nullptr};
  FakeTerminal terminal(k_width, k_height);
  const std::string message = " Found....: JOHN SMITH";
  std::string first;
  for (int messages = 0; first.empty() && messages < 10000; ++messages) {
    console.print_line(message);
    first = pipe.drain();
  }
  EXPECT_GE(first.size(), k_gathered_output_limit);
  EXPECT_LE(first.size(), platform::k_gathered_output_limit + k_width * 4 + 16);
  terminal.feed(first);
  for (int i = 0; i < 2 * k_height; ++i) console.print_line(message);
  EXPECT_EQ(pipe.drain(), "") << "the rest waits for the tick";
  clock.wait_for_change();
  console.write_out_when_due();
  const std::string rest = pipe.drain();
  EXPECT_EQ(rest.find("\r\n"), std::string::npos) << "scrolled";
  EXPECT_LT(rest.size(), static_cast<std::size_t>(k_height * (k_width + 24)));
  terminal.feed(rest);
  expect_mirror(screen, terminal, "after the tick");
}

// A name with a bell: every reported line still gives its tone (here the terminal's bell, as
// where there is no speaker), however many lines a tick draws over.
TEST(TerminalDisplay, EveryBellStillRingsWhenTheLinesAreDrawnOver) {
  Pipe pipe{1 << 20};
  FakeClock clock;
  TerminalDisplay display(pipe.write_end.get(), 40, 25, ColourMode::indexed, clock);
  Screen screen(40, 25);
  Console console(screen, display, [&display] { display.ring(); });
  FakeTerminal terminal(40, 25);
  constexpr int k_lines = 500;
  std::string sent;
  for (int i = 0; i < k_lines; ++i) {
    console.print_line(" Found....: A\aB");
    sent += pipe.drain();
  }
  clock.wait_for_change();
  console.write_out_when_due();
  sent += pipe.drain();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\a'), k_lines);
  EXPECT_LT(sent.size(), static_cast<std::size_t>(k_lines) * 10) << "the lines went out";
  std::string drawn = sent;
  std::erase(drawn, '\a');
  terminal.feed(drawn);
  expect_mirror(screen, terminal, "after the tick");
}

TEST(PlainDisplay, ThroughTheConsoleOnlyTheTextShows) {
  Pipe pipe;
  TickingClock clock;
  PlainDisplay display(pipe.write_end.get(), &clock);
  Screen screen(10, 2);
  Console console(screen, display, nullptr);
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

// A display that shows only the text gets no cell events, but every bell byte still gives one
// tone, as on a terminal.
TEST(PlainDisplay, EveryBellOfTheTextStillGivesATone) {
  Pipe pipe;
  PlainDisplay plain(pipe.write_end.get(), nullptr);
  RecordingDisplay cells;
  for (Display* display : {static_cast<Display*>(&plain), static_cast<Display*>(&cells)}) {
    Screen screen(4, 2);
    int tones = 0;
    Console console(screen, *display, [&tones] { ++tones; });
    console.print("a\ab\a\a");
    console.print_line(" Found....: \aBOB");
    console.end_line();
    console.print("no bell");
    EXPECT_EQ(tones, 4) << (display == &plain ? "plain" : "cells");
  }
  plain.end_output();
  EXPECT_EQ(pipe.drain(), "ab Found....: BOB\n\nno bell\n");
}

// Standard error a file or a pipe: the lines go out when shown, or 64 KiB at a time, never on
// a tick. Standard error a terminal (TERM=dumb): also once the clock has ticked.
TEST(PlainDisplay, LinesWaitForAWriteOutOrAFullBufferAndOnATerminalForTheTick) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "file or pipe");
    Pipe pipe{1 << 20};
    FakeClock clock;
    PlainDisplay display(pipe.write_end.get(), terminal ? &clock : nullptr);
    Screen screen(80, 25);
    Console console(screen, display, nullptr);
    console.print("WORKING");
    console.end_line();
    EXPECT_EQ(pipe.drain(), "");
    clock.wait_for_change();
    console.print("x");
    EXPECT_EQ(pipe.drain(), terminal ? "WORKING\nx" : "");
    console.write_out();
    EXPECT_EQ(pipe.drain(), terminal ? "" : "WORKING\nx");

    const std::string line = " Found....: JOHN SMITH";
    std::size_t written = 0;
    for (int lines = 0; written == 0 && lines < 10'000; ++lines) {
      console.print(line);
      console.end_line();
      written = pipe.drain().size();
    }
    EXPECT_GE(written, k_gathered_output_limit);
    EXPECT_LE(written, k_gathered_output_limit + line.size());
    display.end_output();
    EXPECT_LT(pipe.drain().size(), k_gathered_output_limit);
  }
}

}  // namespace
}  // namespace ulpurge::console
