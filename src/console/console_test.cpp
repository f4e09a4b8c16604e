#include "console/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ulpurge::console {
namespace {

class RecordingDisplay : public Display {
 public:
  void cell_written(int row, int col, Cell cell) override {
    char line[40];
    std::snprintf(line, sizeof line, "cell %d,%d %c", row, col, cell.ch);
    events.push_back(line);
  }
  void cleared(std::uint8_t) override { events.push_back("clear"); }
  void scrolled(std::uint8_t) override { events.push_back("scroll"); }
  void bell() override { events.push_back("display bell"); }
  void text_printed(std::string_view bytes) override {
    events.push_back("text " + std::string(bytes));
  }
  void line_ended() override { events.push_back("line end"); }
  void flush(int row, int col) override {
    events.push_back("flush " + std::to_string(row) + "," + std::to_string(col));
  }
  void ring() override { events.push_back("ring"); }

  std::vector<std::string> events;
};

struct ConsoleFixture : testing::Test {
  Screen screen{3, 2};
  RecordingDisplay display;
  int tones = 0;
  Console console{screen, display, [this] {
                    ++tones;
                    display.events.push_back("tone");
                  }};
};

TEST_F(ConsoleFixture, PrintHandsTextAndCellsOnAndFlushesOnceWithTheCursor) {
  console.print("a\ab");
  EXPECT_EQ(display.events, (std::vector<std::string>{"text a\ab", "cell 1,1 a", "tone",
                                                      "cell 1,2 b", "flush 1,3"}));
  EXPECT_EQ(tones, 1);
}

TEST_F(ConsoleFixture, EveryOperationEndsWithOneFlush) {
  console.clear_screen();
  console.set_colour(14);
  console.set_colour(7, 0);
  console.print("abcd");
  console.end_line();
  EXPECT_EQ(display.events,
            (std::vector<std::string>{"clear", "flush 1,1", "flush 1,1", "flush 1,1", "text abcd",
                                      "cell 1,1 a", "cell 1,2 b", "cell 1,3 c", "cell 2,1 d",
                                      "flush 2,2", "line end", "scroll", "flush 2,1"}));
  EXPECT_EQ(console.screen().attribute(), 0x07);
}

TEST_F(ConsoleFixture, EmptyPrintStillFlushes) {
  console.print("");
  EXPECT_EQ(display.events, (std::vector<std::string>{"text ", "flush 1,1"}));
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
  EXPECT_EQ(display.events, (std::vector<std::string>{"text \a", "flush 1,1"}));
}

}  // namespace
}  // namespace ulpurge::console
