#pragma once
// What the user's locale says about the terminal's characters, asked without changing the
// program's own locale (the program never folds or compares by the locale).

namespace ulpurge::platform {

// Whether the character set of the locale `name` is UTF-8. The empty name is the user's own
// locale, from LC_ALL, LC_CTYPE or LANG as setlocale would take it. A locale that is not
// installed is not UTF-8.
bool locale_is_utf8(const char* name = "");

}  // namespace ulpurge::platform
