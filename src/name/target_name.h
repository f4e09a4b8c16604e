#pragma once
// From the command line to the target name: the command tail as the operator typed it,
// leading blanks dropped, folded to upper case by the board's code page table, with the
// sysop's own name spelled "Sysop".

#include <string>
#include <string_view>

namespace ulpurge::name {

// The command tail rebuilt from the arguments: one blank after the program name, then the
// arguments joined with single blanks. No arguments give the empty tail. Bytes are untouched.
std::string command_tail(int argc, const char* const* argv);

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
