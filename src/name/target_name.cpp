/*
 * Turns the program's arguments into the name to look for, in two stages run in this order:
 * command_tail joins the arguments and, for a UTF-8 terminal, re-encodes them, then target_name
 * trims and folds the result. The order matters because folding looks at one code page byte at a
 * time. Left in UTF-8, ü is the bytes C3 BC, neither has a row in upper_byte, and the letter would
 * stay in lower case.
 */
#include "name/target_name.h"

#include <algorithm>
#include <optional>

#include "platform/cp437.h"
#include "platform/dos_names.h"

namespace ulpurge::name {
namespace {

// The code point at the front of `text`, which is taken off; nothing when the front is not
// well-formed UTF-8 (overlong forms and surrogates included).
std::optional<char32_t> next_code_point(std::string_view& text) {
  // `text` must not be empty, since the lead byte is read at once; the caller's loop condition
  // sees to that.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  unsigned char low = 0x80;  // the range of the byte after the lead
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    // After E0, a second byte below A0 would encode a value under 0x800, an overlong form; after
    // ED, one above 9F would give a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  // The length test has to come first, or a sequence cut off after its lead would be read past its
  // end.
  if (text.size() < length || byte(1) < low || byte(1) > high) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // Each step adds six bits: for C3 BC, 0x03 shifted left by six and joined with 0x3C gives
    // 0xFC, ü.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  text.remove_prefix(length);
  return code;
}

// The byte 0x80-0xFF whose glyph the screen shows as `code`.
std::optional<char> upper_half_byte(char32_t code) {
  // The counter is wider than a byte, because an unsigned char would wrap from 0xFF to 0 and the
  // loop would not end.
  for (std::size_t byte = 0x80; byte <= 0xFF; ++byte) {
    if (platform::k_cp437_glyphs[byte] == code) return static_cast<char>(byte);
  }
  return std::nullopt;
}

unsigned char upper_byte(unsigned char c) {
  if (c < 0x80) return static_cast<unsigned char>(platform::upper_ascii(static_cast<char>(c)));
  switch (c) {
    case 0x81:
      return 0x9A;  // u diaeresis
    case 0x82:
      return 0x90;  // e acute
    case 0x84:
      return 0x8E;  // a diaeresis
    case 0x86:
      return 0x8F;  // a ring
    case 0x87:
      return 0x80;  // c cedilla
    case 0x94:
      return 0x99;  // o diaeresis
    case 0xA4:
      return 0xA5;  // n tilde
    default:
      return c;
  }
}

}  // namespace

std::string command_tail(int argc, const char* const* argv, Typed typed) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  return typed == Typed::as_utf8 ? board_bytes_from_utf8(tail) : tail;
}

std::string board_bytes_from_utf8(std::string_view tail) {
  std::string bytes;
  bytes.reserve(tail.size());
  for (std::string_view rest = tail; !rest.empty();) {
    const auto code = next_code_point(rest);
    if (!code) return std::string(tail);
    if (*code < 0x80) {
      bytes += static_cast<char>(*code);
      continue;
    }
    const auto byte = upper_half_byte(*code);
    if (!byte) return std::string(tail);
    bytes += *byte;
  }
  return bytes;
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return static_cast<char>(upper_byte(static_cast<unsigned char>(c)));
  });
  return out;
}

std::string target_name(std::string_view tail) {
  const auto first = tail.find_first_not_of(' ');
  // A tail of blanks alone gives npos, and substr would throw on it.
  std::string name =
      upper_case(first == std::string_view::npos ? std::string_view{} : tail.substr(first));
  if (name == "SYSOP") name = "Sysop";
  return name;
}

}  // namespace ulpurge::name
