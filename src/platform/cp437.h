#pragma once
// The glyph of every code page 437 byte as a Unicode code point, so that a terminal shows what
// the PC's text screen would: the symbols of 0x01-0x1F and 0x7F included, never a control.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ulpurge::platform {

// Indexed by the byte. 0x00 is a blank (terminals drop NUL), 0xFF the no-break space.
extern const std::array<char32_t, 256> k_cp437_glyphs;

// Whether the byte is printable ASCII, which is its own glyph and its own UTF-8.
constexpr bool is_own_glyph(std::uint8_t byte) {
  return byte >= 0x20 && byte < 0x7F;
}

// How many bytes at the start of `bytes` are printable ASCII: the bulk of every message, which
// the screen and the displays take in runs. Eight bytes are looked at a time, each byte of the
// word on its own (no carry crosses from one byte to the next), and the word that holds the
// first other byte is finished one byte at a time.
inline std::size_t own_glyph_run(std::string_view bytes) {
  constexpr std::uint64_t k_ones = 0x0101010101010101ULL;
  constexpr std::uint64_t k_high = 0x80 * k_ones;
  std::size_t run = 0;
  while (bytes.size() - run >= sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + run, sizeof word);
    const std::uint64_t low = word & ~k_high;                 // each byte's low seven bits
    const std::uint64_t from_blank = (low + 0x60 * k_ones);   // high bit: low >= 0x20
    const std::uint64_t from_delete = (low + 0x01 * k_ones);  // high bit: low >= 0x7F
    const std::uint64_t other = (word | ~from_blank | from_delete) & k_high;
    if (other != 0) break;
    run += sizeof word;
  }
  while (run < bytes.size() && is_own_glyph(static_cast<std::uint8_t>(bytes[run]))) ++run;
  return run;
}

// Appends the UTF-8 form of the byte's glyph.
void append_glyph_utf8(std::string& out, std::uint8_t byte);
// Appends the UTF-8 form of the glyph of every byte, in order.
void append_glyphs_utf8(std::string& out, std::string_view bytes);

}  // namespace ulpurge::platform
