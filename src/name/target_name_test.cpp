/*
 * Checks the path from arguments to target name, first stage by stage and then joined. The tables
 * for target_name and upper_case feed code page bytes straight in, while the command_tail tables
 * cover the joining and the UTF-8 conversion. The last check chains the conversion and the name
 * rules, which the other tests exercise apart.
 */
#include "name/target_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace ulpurge::name {
namespace {

TEST(TargetName, FromTail) {
  struct Case {
    std::string_view tail;
    std::string_view name;
    bool usable;
  };
  // Only 0x20 is trimmed, so in " \tx" the tab becomes the first character and the name has two
  // bytes, enough to be usable. " sysop " keeps its trailing blank, so it no longer equals "SYSOP"
  // and stays in capitals.
  static constexpr Case k_cases[] = {
      {"", "", false},
      {"    ", "", false},
      {" john smith", "JOHN SMITH", true},
      {"    bob  ", "BOB  ", true},
      {" sysop", "Sysop", true},
      {" SysOp", "Sysop", true},
      {" SYSOP", "Sysop", true},
      {" sysop ", "SYSOP ", true},
      {" Sysops", "SYSOPS", true},
      {" x", "X", false},
      {" x ", "X ", true},
      {" \tjo", "\tJO", true},
      {" \tx", "\tX", true},
      {"\t", "\t", false},
      {" m\x81ller", "M\x9aLLER", true},
      {" \x85", "\x85", false},
      {" r2-d2", "R2-D2", true},
      {" 42", "42", true},
      {" *.?", "*.?", true},
  };
  for (const auto& c : k_cases) {
    const std::string name = target_name(c.tail);
    EXPECT_EQ(name, c.name) << "tail [" << c.tail << "]";
    EXPECT_EQ(is_usable(name), c.usable) << "tail [" << c.tail << "]";
  }
}

TEST(TargetName, UpperCaseTableHasExactlyItsRows) {
  // Every byte maps to itself except a-z and the seven accented letters with a partner.
  for (int b = 0; b < 256; ++b) {
    const char in = static_cast<char>(b);
    // The explicit length of 1 lets byte 0 through as a character. The cast to unsigned char keeps
    // results from 0x80 up positive where char is signed, so they can equal `expected`.
    const auto out = static_cast<unsigned char>(upper_case(std::string_view(&in, 1))[0]);
    int expected = b;
    if (b >= 'a' && b <= 'z') expected = b - 0x20;
    // The rows are written out again here rather than taken from upper_byte, so a row added, lost
    // or changed there makes a byte fail.
    switch (b) {
      case 0x81:
        expected = 0x9A;
        break;
      case 0x82:
        expected = 0x90;
        break;
      case 0x84:
        expected = 0x8E;
        break;
      case 0x86:
        expected = 0x8F;
        break;
      case 0x87:
        expected = 0x80;
        break;
      case 0x94:
        expected = 0x99;
        break;
      case 0xA4:
        expected = 0xA5;
        break;
    }
    EXPECT_EQ(out, expected) << "byte " << b;
  }
}

TEST(TargetName, CommandTailJoinsArgumentsWithSingleBlanks) {
  struct Case {
    std::vector<const char*> argv;
    std::string_view tail;
  };
  // The joining blank is added whatever the argument holds: " bob  " ends up with two blanks in
  // front, and an empty argument still leaves one.
  const Case cases[] = {
      {{"ulpurge"}, ""},
      {{"ulpurge", "john"}, " john"},
      {{"ulpurge", "john", "smith"}, " john smith"},
      {{"ulpurge", " bob  "}, "  bob  "},
      {{"ulpurge", ""}, " "},
      {{"ulpurge", "a\x01\xff"}, " a\x01\xff"},
  };
  for (const auto& c : cases) {
    // These vectors have no null pointer at the end, so command_tail must stop by argc alone.
    EXPECT_EQ(command_tail(static_cast<int>(c.argv.size()), c.argv.data()), c.tail);
  }
}

TEST(CommandTail, AUtf8TailIsTakenInTheBoardsBytes) {
  struct Case {
    const char* label;
    std::vector<const char*> args;
    Typed typed;
    std::string tail;
  };
  // Conversion is all or nothing over the joined tail: the euro sign in the second argument has no
  // byte, so the ü in the first stays C3 BC as well. The no-break space row splits its literal
  // because the b would otherwise be read as part of the \xff escape.
  const Case cases[] = {
      {"u with diaeresis", {"m\u00fcller"}, Typed::as_utf8, " m\x81ller"},
      {"capital E with acute", {"\u00c9MILE"}, Typed::as_utf8, " \x90MILE"},
      {"one half", {"\u00bd"}, Typed::as_utf8, " \xab"},
      {"light shade", {"\u2591\u2591"}, Typed::as_utf8, " \xb0\xb0"},
      {"no-break space",
       {"a\u00a0b"},
       Typed::as_utf8,
       " a\xff"
       "b"},
      {"ASCII only", {"john", "smith"}, Typed::as_utf8, " john smith"},
      {"a character outside the code page",
       {"m\u00fcller", "\u20ac"},
       Typed::as_utf8,
       " m\xc3\xbcller \xe2\x82\xac"},
      {"the glyph of a control byte", {"\u263a\u00fc"}, Typed::as_utf8, " \xe2\x98\xba\xc3\xbc"},
      {"the glyph of 0x7F", {"\u2302"}, Typed::as_utf8, " \xe2\x8c\x82"},
      {"the board's own byte, not UTF-8", {"m\x81ller"}, Typed::as_utf8, " m\x81ller"},
      {"a cut-off sequence", {"m\xc3"}, Typed::as_utf8, " m\xc3"},
      {"an overlong form", {"\xc1\x81"}, Typed::as_utf8, " \xc1\x81"},
      {"a surrogate", {"\xed\xa0\x80"}, Typed::as_utf8, " \xed\xa0\x80"},
      {"a terminal that is not UTF-8", {"m\u00fcller"}, Typed::as_bytes, " m\xc3\xbcller"},
  };
  for (const Case& c : cases) {
    // The program name fills index 0, which command_tail skips; without it the first argument
    // would be lost.
    std::vector<const char*> argv{"ulpurge"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(command_tail(static_cast<int>(argv.size()), argv.data(), c.typed), c.tail) << c.label;
  }
  // The name rules then run on the board's bytes.
  EXPECT_EQ(target_name(board_bytes_from_utf8(" m\u00fcller")), "M\x9aLLER");
}

}  // namespace
}  // namespace ulpurge::name
