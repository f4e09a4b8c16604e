#pragma once
// File names as the board's original system treated them: letter case does not matter, and
// only ASCII letters have a case (never the locale's idea of one).

#include <string>
#include <string_view>
#include <vector>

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

// The entries that `name` stands for, among the names a folder lists: the one listed with
// exactly that spelling first, then those equal to it ignoring letter case, in name order. Only
// listed names count: a case-insensitive file system answers to every spelling of an entry,
// each as a file of its own, and only the listed one is the entry that is renamed and checked.
std::vector<std::string> spellings_of(std::string_view name, std::vector<std::string> listed);

}  // namespace ulpurge::platform
