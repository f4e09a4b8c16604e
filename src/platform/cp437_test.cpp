#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ulpurge::platform {
namespace {

TEST(Cp437, KnownGlyphs) {
  const struct {
    std::uint8_t byte;
    char32_t glyph;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x09, U'\u25CB'}, {0x0A, U'\u25D9'},
      {0x0D, U'\u266A'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {' ', U' '},       {'A', U'A'},
      {'~', U'~'},       {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x81, U'\u00FC'}, {0x9E, U'\u20A7'},
      {0x9F, U'\u0192'}, {0xA8, U'\u00BF'}, {0xB0, U'\u2591'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
      {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xF9, U'\u2219'}, {0xFA, U'\u00B7'},
      {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(k_cp437_glyphs[c.byte], c.glyph) << "byte " << int(c.byte);
  }
}

// A glyph that is a control would reach the terminal raw; a repeated one would mean a row of
// the table slipped.
TEST(Cp437, NoGlyphIsAControlAndNoneRepeats) {
  std::set<char32_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t glyph = k_cp437_glyphs[byte];
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph <= 0x9F)) << "byte " << byte;
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte;
  }
  for (int byte = 0x20; byte < 0x7F; ++byte) EXPECT_EQ(k_cp437_glyphs[byte], char32_t(byte));
}

TEST(Cp437, Utf8OfOneTwoAndThreeByteGlyphs) {
  const struct {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {
      {'A', "A"},
      {0x00, " "},
      {0x81, "\xC3\xBC"},
      {0xFF, "\xC2\xA0"},
      {0x01, "\xE2\x98\xBA"},
      {0xDB, "\xE2\x96\x88"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_glyph_utf8(out, c.byte);
    EXPECT_EQ(out, std::string("x") + c.utf8) << "byte " << int(c.byte);
  }
}

// Reads one code point back from well-formed UTF-8 of one to three bytes.
char32_t decode_utf8(const std::string& utf8) {
  const auto lead = static_cast<unsigned char>(utf8[0]);
  if (utf8.size() == 1) return lead;
  char32_t cp = utf8.size() == 2 ? (lead & 0x1F) : (lead & 0x0F);
  for (std::size_t i = 1; i < utf8.size(); ++i) cp = (cp << 6) | (utf8[i] & 0x3F);
  return cp;
}

// Every byte's UTF-8 is the shortest form of its glyph, and a string of bytes gives the same as
// its bytes one by one, whatever mix of ASCII and other glyphs it holds.
TEST(Cp437, Utf8OfEveryByteAloneAndInAString) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    std::string utf8;
    append_glyph_utf8(utf8, static_cast<std::uint8_t>(byte));
    const char32_t glyph = k_cp437_glyphs[byte];
    const std::size_t shortest = glyph < 0x80 ? 1 : glyph < 0x800 ? 2 : 3;
    ASSERT_EQ(utf8.size(), shortest) << "byte " << byte;
    EXPECT_EQ(decode_utf8(utf8), glyph) << "byte " << byte;
    all += static_cast<char>(byte);
  }
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"every byte", all},
      {"ASCII only", " Found....: JOHN SMITH"},
      {"other glyphs around ASCII", "\xC9\xCD ok \x01\xFF"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    std::string expected = "x";
    for (const char byte : c.bytes) append_glyph_utf8(expected, static_cast<std::uint8_t>(byte));
    std::string out = "x";
    append_glyphs_utf8(out, c.bytes);
    EXPECT_EQ(out, expected) << c.name;
  }
}

// The run of printable ASCII ends at the first other byte, whatever the byte and wherever it
// falls in the eight-byte words, and covers a string that holds nothing else.
TEST(Cp437, OwnGlyphRunEndsAtTheFirstOtherByte) {
  const std::string ascii = " Found....: JOHN SMITH~";
  for (std::size_t length = 0; length <= ascii.size(); ++length) {
    EXPECT_EQ(own_glyph_run(std::string_view(ascii).substr(0, length)), length) << length;
  }
  for (int byte = 0; byte < 256; ++byte) {
    if (is_own_glyph(static_cast<std::uint8_t>(byte))) continue;
    for (std::size_t at = 0; at < ascii.size(); ++at) {
      std::string bytes = ascii;
      bytes[at] = static_cast<char>(byte);
      ASSERT_EQ(own_glyph_run(bytes), at) << "byte " << byte << " at " << at;
    }
  }
}

}  // namespace
}  // namespace ulpurge::platform
