#include "console/plain_display.h"

#include <gtest/gtest.h>

#include <string>

#include "support/terminal_pipe.h"

namespace ulpurge::console {
namespace {

using test_support::Pipe;

TEST(PlainDisplay, MessagesAsPlainLines) {
  const struct {
    const char* name;
    // A std::string keeps its length, so the case with a NUL inside is not cut short there.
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
    // A new display for each case starts at column 0, so no tab depends on the case before.
    PlainDisplay display(pipe.write_end.get(), nullptr);
    display.text_printed(c.printed);
    display.write_out(ScreenState{});
    EXPECT_EQ(pipe.drain(), c.want);
  }
}

// Lines printed together read as the same lines one by one, from wherever the last print left
// off (a tab's blanks depend on the column it starts in).
TEST(PlainDisplay, LinesPrintedTogetherReadAsOneByOne) {
  for (const std::string_view before : {"", "ab", "\t"}) {
    for (const std::string_view text : {" Found....: JOHN", "\tM\x81LLER\tx", "a\rb", ""}) {
      for (const std::size_t count : {0u, 1u, 2u, 2000u}) {
        Pipe together_pipe;
        Pipe one_by_one_pipe;
        PlainDisplay together(together_pipe.write_end.get(), nullptr);
        PlainDisplay one_by_one(one_by_one_pipe.write_end.get(), nullptr);
        together.text_printed(before);
        one_by_one.text_printed(before);
        together.lines_printed(text, count);
        for (std::size_t i = 0; i < count; ++i) {
          one_by_one.text_printed(text);
          one_by_one.line_ended();
        }
        // Fewer bytes than a pipe holds.
        together.end_output();
        const std::string together_text = together_pipe.drain();
        one_by_one.end_output();
        const std::string one_by_one_text = one_by_one_pipe.drain();
        EXPECT_TRUE(together_text == one_by_one_text)
            << "\"" << before << "\" then \"" << text << "\" x " << count;
      }
    }
  }
}

TEST(PlainDisplay, FinishEndsOnlyAnUnfinishedLine) {
  Pipe pipe;
  PlainDisplay display(pipe.write_end.get(), nullptr);
  // A line end asked for at column 0 still gives an empty line, the first "\n" expected below.
  display.line_ended();
  display.text_printed("Error 241");
  display.write_out(ScreenState{});
  display.end_output();
  display.end_output();
  EXPECT_EQ(pipe.drain(), "\nError 241\n");

  display.text_printed("done");
  display.line_ended();
  display.write_out(ScreenState{});
  // The line after "done" is already ended, so nothing is added.
  display.end_output();
  EXPECT_EQ(pipe.drain(), "done\n");
}

}  // namespace
}  // namespace ulpurge::console
