#pragma once
// File names as the board's original system treated them: letter case does not matter, and
// only ASCII letters have a case (never the locale's idea of one).

#include <string>
#include <string_view>

namespace ulpurge::platform {

bool equal_ignoring_case(std::string_view a, std::string_view b);
std::string to_upper_ascii(std::string_view name);

}  // namespace ulpurge::platform
