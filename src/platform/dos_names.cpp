/*
 * Compares and folds names through upper_ascii, and picks a name's spellings out of a listing.
 */
#include "platform/dos_names.h"

#include <algorithm>

namespace ulpurge::platform {
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes must match first, or std::equal would read past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return upper_ascii(x) == upper_ascii(y);
         });
}

std::string to_upper_ascii(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), upper_ascii);
  return out;
}

std::vector<std::string> spellings_of(std::string_view name, std::vector<std::string> listed) {
  std::erase_if(listed,
                [name](const std::string& entry) { return !equal_ignoring_case(entry, name); });
  std::sort(listed.begin(), listed.end(), [name](const std::string& a, const std::string& b) {
    // When neither or both are exact, byte order decides: "UploadLg.Def" precedes "uploadlg.def".
    if ((a == name) != (b == name)) return a == name;
    return a < b;
  });
  return listed;
}

}  // namespace ulpurge::platform
