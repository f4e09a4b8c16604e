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
    const auto out = static_cast<unsigned char>(upper_case(std::string_view(&in, 1))[0]);
    int expected = b;
    if (b >= 'a' && b <= 'z') expected = b - 0x20;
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
  const Case cases[] = {
      {{"ulpurge"}, ""},
      {{"ulpurge", "john"}, " john"},
      {{"ulpurge", "john", "smith"}, " john smith"},
      {{"ulpurge", " bob  "}, "  bob  "},
      {{"ulpurge", ""}, " "},
      {{"ulpurge", "a\x01\xff"}, " a\x01\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_tail(static_cast<int>(c.argv.size()), c.argv.data()), c.tail);
  }
}

}  // namespace
}  // namespace ulpurge::name
