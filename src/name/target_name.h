#pragma once
// From the command line to the target name: the command tail as the operator typed it,
// leading blanks dropped, folded to upper case by the board's code page table, with the
// sysop's own name spelled "Sysop".

#include <string>
#include <string_view>

namespace ulpurge::name {

// How the terminal that typed the command line encodes its characters.
enum class Typed {
  as_bytes,  // the board's code page 437 bytes as they are
  as_utf8,   // UTF-8, the locale's character set
};

// The command tail rebuilt from the arguments: one blank after the program name, then the
// arguments joined with single blanks. No arguments give the empty tail. Typed as UTF-8, the
// tail then goes through board_bytes_from_utf8; otherwise its bytes are untouched.
std::string command_tail(int argc, const char* const* argv, Typed typed = Typed::as_bytes);

// A tail typed on a UTF-8 terminal in the board's own bytes: when the whole tail is valid
// UTF-8 and every character outside ASCII is the screen's glyph of a byte 0x80-0xFF, each such
// character becomes that byte (so ü is 0x81, as the board writes it). Any other tail comes
// back unchanged: one that is not UTF-8, or that holds a character no such byte shows (the
// glyphs of the control bytes, ☺ to ⌂, included), is taken as the bytes it is.
std::string board_bytes_from_utf8(std::string_view tail);

// Code page 437 upper case: a-z and exactly seven accented letters; every other byte stays.
std::string upper_case(std::string_view text);

// The candidate target name for a command tail: leading blanks (0x20 only) dropped, upper-cased,
// "SYSOP" replaced by "Sysop". Trailing blanks stay.
std::string target_name(std::string_view tail);

// A name of one byte or none cannot be purged; the usage text is shown instead.
inline bool is_usable(std::string_view target) {
  return target.size() > 1;
}

}  // namespace ulpurge::name
