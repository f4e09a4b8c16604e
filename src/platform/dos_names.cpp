#include "platform/dos_names.h"

#include <algorithm>

namespace ulpurge::platform {
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return upper_ascii(x) == upper_ascii(y);
         });
}

std::string to_upper_ascii(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), upper_ascii);
  return out;
}

}  // namespace ulpurge::platform
