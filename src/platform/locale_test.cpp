/*
 * Runs locale_is_utf8 over a table of names and expected answers.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

namespace ulpurge::platform {
namespace {

TEST(Locale, OnlyAUtf8CharacterSetIsUtf8) {
  struct Case {
    const char* name;
    bool utf8;
  };
  // The first two spell one character set differently; both must count as UTF-8.
  const Case cases[] = {
      {"C.UTF-8", true}, {"C.utf8", true},       {"C", false},
      {"POSIX", false},  {"xx_XX.UTF-8", false},  // not installed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locale_is_utf8(c.name), c.utf8) << c.name;
  }
}

}  // namespace
}  // namespace ulpurge::platform
