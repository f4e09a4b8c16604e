#pragma once
// The glyph of every code page 437 byte as a Unicode code point, so that a terminal shows what
// the PC's text screen would: the symbols of 0x01-0x1F and 0x7F included, never a control.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ulpurge::platform {

// Indexed by the byte. 0x00 is a blank (terminals drop NUL), 0xFF the no-break space.
extern const std::array<char32_t, 256> k_cp437_glyphs;

// Whether the byte is printable ASCII, which is its own glyph and its own UTF-8.
constexpr bool is_own_glyph(std::uint8_t byte) {
  return byte >= 0x20 && byte < 0x7F;
}

// Appends the UTF-8 form of the byte's glyph.
void append_glyph_utf8(std::string& out, std::uint8_t byte);
// Appends the UTF-8 form of the glyph of every byte, in order.
void append_glyphs_utf8(std::string& out, std::string_view bytes);

}  // namespace ulpurge::platform
