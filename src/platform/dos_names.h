#pragma once
// File names as the board's original system treated them: letter case does not matter. A DOS
// emulator may keep the board's files in lower case on the host, so every name the program
// uses is first looked up in the current directory this way.

#include <optional>
#include <string>
#include <string_view>

namespace ulpurge::platform {

bool equal_ignoring_case(std::string_view a, std::string_view b);
std::string to_upper_ascii(std::string_view name);

// The entry of the current directory that stands for `name`: `name` itself when an entry of
// exactly that name exists (of any type), else the first entry in name order that equals it
// ignoring ASCII letter case; nothing when there is none or the directory cannot be read.
std::optional<std::string> find_entry(std::string_view name);

// find_entry's result, or `name` itself when there is none (for a file to be created).
std::string host_name(std::string_view name);

}  // namespace ulpurge::platform
