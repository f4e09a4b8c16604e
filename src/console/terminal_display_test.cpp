/*
 * Compares the exact bytes a TerminalDisplay puts into a pipe with strings built by hand. One test
 * draws two glyphs and drains the pipe afterwards; the other clears a large screen while a second
 * thread reads, since the output exceeds what the pipe holds.
 */
#include "console/terminal_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "console/screen.h"
#include "support/fake_clock.h"
#include "support/terminal_pipe.h"

namespace ulpurge::console {
namespace {

using platform::ColourMode;
using test_support::cup;
using test_support::FakeClock;
using test_support::Pipe;

TEST(TerminalDisplay, ColourSettingsAreCompleteAndStartFromZero) {
  const struct {
    std::uint8_t attr;
    ColourMode mode;
    // For 0x43 the foreground 3 has its red and blue bits swapped to 6, giving 36, and the
    // background 4 becomes 1, giving 41.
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
    FakeClock clock;
    TerminalDisplay display(pipe.write_end.get(), 80, 25, c.mode, clock);
    const Screen screen(80, 25);
    display.glyphs_written(1, 1, "A", c.attr);
    display.glyphs_written(1, 2, "B", c.attr);  // same colour: no second setting
    // The cursor already stands at column 3 after the two glyphs, so no further move is sent.
    display.write_out({screen.cells(), 1, 3, c.attr});
    EXPECT_EQ(pipe.drain(), std::string(c.sgr) + cup(1, 1) + "AB");
  }
}

// A terminal that takes the output slowly: every byte still arrives, in order.
TEST(TerminalDisplay, SlowTerminalGetsEveryByte) {
  Pipe pipe;
  ::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096);
  ::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(pipe.read_end.get(), F_SETFL, 0);
  std::string received;
  std::thread reader([&] {
    char buf[512];
    ssize_t n;
    // Only end of file ends the loop; a failed read returns -1 and is tried again.
    while ((n = ::read(pipe.read_end.get(), buf, sizeof buf)) != 0) {
      if (n > 0) received.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  {
    // More than one gathering's worth: written in pieces as it is made.
    FakeClock clock;
    TerminalDisplay display(pipe.write_end.get(), 400, 250, ColourMode::indexed, clock);
    const Screen screen(400, 250);
    // Clearing sends about 101,900 bytes, below the 250 * (400 + 24) = 106,000 at which the
    // display would drop them and paint the screen instead.
    display.cleared(0x07);
    display.write_out({screen.cells(), 1, 1, 0x07});
  }
  // The reader sees end of file only once the write end is closed, so joining first would hang.
  pipe.write_end.reset();
  reader.join();
  std::string want = "\x1b[0;37;40m";
  // Painting a row leaves the cursor unknown, so each row gets its own move, as does the final
  // position.
  for (int row = 1; row <= 250; ++row) want += cup(row, 1) + std::string(400, ' ');
  want += cup(1, 1);
  EXPECT_EQ(received, want);
}

}  // namespace
}  // namespace ulpurge::console
