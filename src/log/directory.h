#pragma once
// The directory operations of the backup rotation, as the board's original system had them:
// a case-insensitive existence lookup among normal files, a delete that refuses read-only
// files, and a rename that never replaces.

#include <string>
#include <string_view>

namespace ulpurge::log {

// The name of the first normal file matching `name` (letter case ignored), upper-cased as DOS
// would hold it, or the empty text. Never raises.
std::string lookup(std::string_view name);
void delete_file(std::string_view name);
void rename_file(std::string_view old_name, std::string_view new_name);

}  // namespace ulpurge::log
