#pragma once
// File names as the board's original system treated them: letter case does not matter, and
// only ASCII letters have a case (never the locale's idea of one).

#include <string>
#include <string_view>

namespace ulpurge::platform {

// The one letter case of the folder's names: a to z and A to Z, nothing else.
constexpr char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b);
std::string to_upper_ascii(std::string_view name);

}  // namespace ulpurge::platform
