#include "console/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/recording_display.h"

namespace ulpurge::console {
namespace {

using test_support::RecordingDisplay;

// Puts the cursor at row, col of a fresh screen with glyphs and line ends only, so that the
// control bytes under test do not take part in getting there.
void place(Screen& screen, int row, int col) {
  for (int r = 1; r < row; ++r) screen.end_line();
  screen.print(std::string(static_cast<std::size_t>(col - 1), '.'));
}

std::string row_text(const Screen& screen, int row) {
  std::string text;
  for (int col = 1; col <= screen.width(); ++col)
    text += static_cast<char>(screen.cell(row, col).ch);
  return text;
}

TEST(Screen, StartsBlankInLightGreyWithTheCursorHome) {
  Screen screen(80, 25);
  EXPECT_EQ(screen.attribute(), 0x07);
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_col(), 1);
  EXPECT_EQ(screen.cell(25, 80), (Cell{' ', 0x07}));
}

struct ByteCase {
  const char* name;
  int row, col;  // cursor before the byte
  std::uint8_t byte;
  int want_row, want_col;
  std::vector<std::string> want_events;
};

TEST(Screen, ControlAndGlyphBytes) {
  const std::vector<ByteCase> cases = {
      {"bell", 3, 5, 0x07, 3, 5, {"bell"}},
      {"tab from column 13",
       1,
       13,
       0x09,
       1,
       17,
       {"cell 1,13 20/0E", "cell 1,14 20/0E", "cell 1,15 20/0E", "cell 1,16 20/0E"}},
      {"tab one before a stop", 1, 16, 0x09, 1, 17, {"cell 1,16 20/0E"}},
      {"tab on a stop writes eight",
       1,
       9,
       0x09,
       1,
       17,
       {"cell 1,9 20/0E", "cell 1,10 20/0E", "cell 1,11 20/0E", "cell 1,12 20/0E",
        "cell 1,13 20/0E", "cell 1,14 20/0E", "cell 1,15 20/0E", "cell 1,16 20/0E"}},
      {"tab wraps at the last column",
       1,
       78,
       0x09,
       2,
       1,
       {"cell 1,78 20/0E", "cell 1,79 20/0E", "cell 1,80 20/0E"}},
      {"tab wraps on the bottom row",
       25,
       79,
       0x09,
       25,
       1,
       {"cell 25,79 20/0E", "cell 25,80 20/0E", "scroll 0E"}},
      {"line feed", 3, 5, 0x0A, 4, 1, {}},
      {"carriage return ends the line", 3, 5, 0x0D, 4, 1, {}},
      {"line feed on the bottom row", 25, 5, 0x0A, 25, 1, {"scroll 0E"}},
      {"home", 3, 5, 0x0B, 1, 1, {}},
      {"form feed clears", 3, 5, 0x0C, 1, 1, {"clear 0E"}},
      {"right", 3, 5, 0x1C, 3, 6, {}},
      {"right from the last column", 3, 80, 0x1C, 4, 1, {}},
      {"right in the bottom right cell", 25, 80, 0x1C, 25, 80, {}},
      {"left", 3, 5, 0x1D, 3, 4, {}},
      {"left from column 1", 3, 1, 0x1D, 2, 80, {}},
      {"left in the top left cell", 1, 1, 0x1D, 1, 1, {}},
      {"up", 3, 5, 0x1E, 2, 5, {}},
      {"up on row 1", 1, 5, 0x1E, 1, 5, {}},
      {"down", 3, 5, 0x1F, 4, 5, {}},
      {"down on the bottom row", 25, 5, 0x1F, 25, 5, {}},
      {"NUL is a glyph", 3, 5, 0x00, 3, 6, {"cell 3,5 00/0E"}},
      {"backspace is a glyph", 3, 5, 0x08, 3, 6, {"cell 3,5 08/0E"}},
      {"shift out is a glyph", 3, 5, 0x0E, 3, 6, {"cell 3,5 0E/0E"}},
      {"escape is a glyph", 3, 5, 0x1B, 3, 6, {"cell 3,5 1B/0E"}},
      {"letter", 3, 5, 'A', 3, 6, {"cell 3,5 41/0E"}},
      {"0xFF", 3, 5, 0xFF, 3, 6, {"cell 3,5 FF/0E"}},
      {"glyph in the last column wraps", 3, 80, 'A', 4, 1, {"cell 3,80 41/0E"}},
      {"glyph in the bottom right cell scrolls",
       25,
       80,
       'A',
       25,
       1,
       {"cell 25,80 41/0E", "scroll 0E"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDisplay observer;
    Screen screen(80, 25, &observer);
    place(screen, c.row, c.col);
    ASSERT_EQ(screen.cursor_row(), c.row);
    ASSERT_EQ(screen.cursor_col(), c.col);
    screen.set_colour(14);
    observer.events.clear();

    screen.print(std::string(1, static_cast<char>(c.byte)));

    EXPECT_EQ(screen.cursor_row(), c.want_row);
    EXPECT_EQ(screen.cursor_col(), c.want_col);
    EXPECT_EQ(observer.events, c.want_events);
  }
}

TEST(Screen, HomeAndCursorMovesKeepTheText) {
  Screen screen(80, 25);
  screen.print("abc");
  screen.end_line();
  screen.print("def\x0B\x1F\x1C\x1C\x1E\x1D");
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_col(), 2);
  EXPECT_EQ(row_text(screen, 1).substr(0, 3), "abc");
  EXPECT_EQ(row_text(screen, 2).substr(0, 3), "def");
  screen.print("X");
  EXPECT_EQ(row_text(screen, 1).substr(0, 3), "aXc");
}

TEST(Screen, FormFeedBlanksEveryCellInTheCurrentAttribute) {
  Screen screen(40, 25);
  screen.print("text");
  screen.set_colour(2, 1);
  screen.print("\x0C");
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 40; ++col) ASSERT_EQ(screen.cell(row, col), (Cell{' ', 0x12}));
  }
}

struct WrapCase {
  int width;
  std::size_t length;
  int want_row, want_col;  // cursor after the message
};

// A message of exactly the width wraps on its own, so its line end leaves an empty row; a longer
// one carries on in the next row.
TEST(Screen, MessagesWrapAsSoonAsTheLastColumnIsWritten) {
  const std::vector<WrapCase> cases = {
      {80, 79, 1, 80}, {80, 80, 2, 1}, {80, 100, 2, 21},
      {80, 160, 3, 1}, {40, 40, 2, 1}, {40, 41, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " columns, " << c.length << " bytes");
    Screen screen(c.width, 25);
    screen.print(std::string(c.length, 'n'));
    EXPECT_EQ(screen.cursor_row(), c.want_row);
    EXPECT_EQ(screen.cursor_col(), c.want_col);
    screen.end_line();
    EXPECT_EQ(screen.cursor_row(), c.want_row + 1);
    EXPECT_EQ(screen.cursor_col(), 1);
    // The row the cursor left is empty only when the message filled its last row.
    const bool filled = c.length % c.width == 0;
    EXPECT_EQ(screen.cell(c.want_row, 1).ch, filled ? ' ' : 'n');
  }
}

TEST(Screen, FoundLineOfExactlyEightyBytesIsFollowedByAnEmptyRow) {
  Screen screen(80, 25);
  screen.print(" Found....: " + std::string(68, 'J'));
  screen.end_line();
  screen.print("next");
  screen.end_line();
  EXPECT_EQ(row_text(screen, 1), " Found....: " + std::string(68, 'J'));
  EXPECT_EQ(row_text(screen, 2), std::string(80, ' '));
  EXPECT_EQ(row_text(screen, 3).substr(0, 4), "next");
}

TEST(Screen, TabAfterTheFoundLabelLandsOnColumn17) {
  Screen screen(80, 25);
  screen.set_colour(14);
  screen.print(" Found....: \tBOB");
  EXPECT_EQ(row_text(screen, 1).substr(0, 19), " Found....:     BOB");
  EXPECT_EQ(screen.cell(1, 16), (Cell{' ', 0x0E}));
  EXPECT_EQ(screen.cell(1, 17), (Cell{'B', 0x0E}));
}

TEST(Screen, ScrollMovesRowsUpAndBringsInARowInTheCurrentAttribute) {
  RecordingDisplay observer;
  Screen screen(40, 25, &observer);
  for (int row = 1; row <= 25; ++row) {
    screen.print(std::string(1, static_cast<char>('A' + row - 1)));
    if (row < 25) screen.end_line();
  }
  screen.set_colour(14);
  observer.events.clear();
  screen.end_line();

  EXPECT_EQ(observer.events, std::vector<std::string>{"scroll 0E"});
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_col(), 1);
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(screen.cell(row, 1), (Cell{static_cast<std::uint8_t>('A' + row), 0x07}));
  }
  for (int col = 1; col <= 40; ++col) EXPECT_EQ(screen.cell(25, col), (Cell{' ', 0x0E}));
}

std::string line_label(int line) {
  char label[16];
  std::snprintf(label, sizeof label, "L%03d", line);
  return label;
}

// The rows are kept in a window that moves down a longer buffer and is copied back to its start
// now and then; whatever step of that cycle the screen is at, row 1 is the oldest line still
// shown, a glyph lands where the cursor is, and a form feed starts over from there.
TEST(Screen, RowsStayInOrderAtEveryStepOfTheScrollCycle) {
  for (const int height : {1, 2, 3, 25}) {
    Screen screen(6, height);
    int shown_from = 0;  // the first line since the last form feed
    for (int line = 0; line < 4 * (height + 1) + 3; ++line) {
      SCOPED_TRACE(testing::Message() << height << " rows, line " << line);
      if (line == 2 * height + 1) {
        screen.print("\x0C");
        shown_from = line;
      }
      screen.set_colour(line % 15 + 1);
      screen.print(line_label(line));
      screen.end_line();

      const int printed = line - shown_from + 1;
      const int text_rows = std::min(printed, height - 1);
      ASSERT_EQ(screen.cursor_row(), text_rows + 1);
      for (int row = 1; row <= height; ++row) {
        const std::string text = row_text(screen, row);
        if (row <= text_rows) {
          const int shown = line - text_rows + row;
          ASSERT_EQ(text.substr(0, 4), line_label(shown)) << "row " << row;
          ASSERT_EQ(screen.cell(row, 1).attr, shown % 15 + 1) << "row " << row;
        } else {
          ASSERT_EQ(text, std::string(6, ' ')) << "row " << row;
        }
      }
      if (printed >= height) {
        // The row the last line end brought in is blank in the colour of that moment.
        for (int col = 1; col <= 6; ++col) ASSERT_EQ(screen.cell(height, col).attr, line % 15 + 1);
      }
      std::vector<Cell> by_cell;
      for (int row = 1; row <= height; ++row) {
        for (int col = 1; col <= 6; ++col) by_cell.push_back(screen.cell(row, col));
      }
      const auto cells = screen.cells();
      ASSERT_EQ(std::vector<Cell>(cells.begin(), cells.end()), by_cell);
    }
    // Home puts the next glyph in the top left cell of what is shown, wherever the window
    // stands, and nowhere else.
    const auto before = screen.cells();
    std::vector<Cell> expected(before.begin(), before.end());
    expected[0] = Cell{'*', screen.attribute()};
    screen.print("\x0B*");
    const auto after = screen.cells();
    EXPECT_EQ(std::vector<Cell>(after.begin(), after.end()), expected) << height << " rows";
  }
}

TEST(Screen, FiftyRowScreenScrollsAtRowFiftyNotTwentyFive) {
  RecordingDisplay observer;
  Screen screen(80, 50, &observer);
  for (int i = 0; i < 49; ++i) screen.end_line();
  EXPECT_EQ(screen.cursor_row(), 50);
  EXPECT_TRUE(observer.events.empty());
  screen.end_line();
  EXPECT_EQ(observer.events, std::vector<std::string>{"scroll 07"});
  EXPECT_EQ(screen.cursor_row(), 50);
}

TEST(Screen, ColourSettings) {
  Screen screen(80, 25);
  screen.set_colour(14);
  EXPECT_EQ(screen.attribute(), 0x0E);
  screen.set_colour(15, 1);
  EXPECT_EQ(screen.attribute(), 0x1F);
  screen.set_colour(14);  // keeps the blue background
  EXPECT_EQ(screen.attribute(), 0x1E);
  screen.set_colour(7, 0);
  EXPECT_EQ(screen.attribute(), 0x07);
  screen.set_colour(7, 15);  // a background has three bits; the fourth would be blink
  EXPECT_EQ(screen.attribute(), 0x77);
}

TEST(Screen, ColourChangeLeavesWrittenCellsAlone) {
  Screen screen(80, 25);
  screen.set_colour(14);
  screen.print("Y");
  screen.set_colour(7, 0);
  screen.print("G");
  EXPECT_EQ(screen.cell(1, 1), (Cell{'Y', 0x0E}));
  EXPECT_EQ(screen.cell(1, 2), (Cell{'G', 0x07}));
}

TEST(Screen, ObserverHearsEveryChangeInOrder) {
  RecordingDisplay observer;
  Screen screen(4, 2, &observer);
  screen.clear();
  screen.set_colour(14);
  screen.print("ab\acdef");
  screen.end_line();
  screen.print("\tg");
  // "cd" fill row 1 and wrap; after "ef" the line end scrolls; the tab then fills the new row
  // to its end, which scrolls once more before the g.
  const std::vector<std::string> expected = {
      "clear 07",       "colour 0E",      "cell 1,1 61/0E", "cell 1,2 62/0E",
      "bell",           "cell 1,3 63/0E", "cell 1,4 64/0E", "cell 2,1 65/0E",
      "cell 2,2 66/0E", "scroll 0E",      "cell 2,1 20/0E", "cell 2,2 20/0E",
      "cell 2,3 20/0E", "cell 2,4 20/0E", "scroll 0E",      "cell 2,1 67/0E",
  };
  EXPECT_EQ(observer.events, expected);
}

// Lines printed together leave the screen as the same lines one by one do, whatever the text
// (glyphs, controls, a bell, a row's width or more), however many, from wherever the cursor is;
// the observer hears no more than it would then, and a bell as often.
TEST(Screen, LinesPrintedTogetherLeaveTheScreenAsOneByOne) {
  struct Case {
    std::string text;
    std::size_t count;
    int row;
    int col;
  };
  const std::string bell_name = " Found....: A\aB";
  const Case cases[] = {
      {" Found....: JOHN", 1, 1, 1},
      {" Found....: JOHN", 3, 2, 5},
      {" Found....: JOHN", 9, 5, 1},
      {" Found....: JOHN", 10, 1, 1},
      {" Found....: JOHN", 1000, 3, 7},
      {" Found....: \tBOB", 50, 6, 1},
      {bell_name, 40, 6, 1},
      {std::string(19, 'x'), 30, 6, 1},
      {std::string(20, 'x'), 30, 6, 1},
      {std::string(47, 'y'), 30, 2, 2},
      {"", 25, 4, 1},
      {"a\nb", 25, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "\"" << c.text << "\" x " << c.count << " from " << c.row << "," << c.col);
    RecordingDisplay together_events;
    RecordingDisplay one_by_one_events;
    Screen together(20, 6);
    Screen one_by_one(20, 6);
    for (Screen* screen : {&together, &one_by_one}) {
      screen->set_colour(14);
      for (int row = 1; row <= 6; ++row) screen->print("old row " + std::to_string(row) + "\n");
      place(*screen, 1, 1);
      screen->set_colour(3, 1);
      for (int r = 1; r < c.row; ++r) screen->end_line();
      screen->print(std::string(static_cast<std::size_t>(c.col - 1), '.'));
    }
    together.set_observer(&together_events);
    one_by_one.set_observer(&one_by_one_events);
    together.print_lines(c.text, c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      one_by_one.print(c.text);
      one_by_one.end_line();
    }
    for (int row = 1; row <= 6; ++row) {
      for (int col = 1; col <= 20; ++col) {
        ASSERT_EQ(together.cell(row, col), one_by_one.cell(row, col))
            << "row " << row << " col " << col;
      }
    }
    EXPECT_EQ(together.cursor_row(), one_by_one.cursor_row());
    EXPECT_EQ(together.cursor_col(), one_by_one.cursor_col());
    const auto bells = [](const RecordingDisplay& display) {
      return std::count(display.events.begin(), display.events.end(), "bell");
    };
    EXPECT_EQ(bells(together_events), bells(one_by_one_events));
    EXPECT_LE(together_events.events.size(), one_by_one_events.events.size());
  }
}

TEST(Screen, EmptyPrintDoesNothing) {
  RecordingDisplay observer;
  Screen screen(80, 25, &observer);
  screen.print("");
  EXPECT_TRUE(observer.events.empty());
  EXPECT_EQ(screen.cursor_col(), 1);
}

}  // namespace
}  // namespace ulpurge::console
