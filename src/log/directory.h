#pragma once
// The directory operations of the backup rotation, as the board's original system had them:
// a case-insensitive existence lookup among normal files, a delete that refuses read-only
// files, and a rename that never replaces.
//
// A name stands for the entry of exactly that name and for every entry that equals it
// ignoring ASCII letter case (a DOS emulator may keep the board's files in lower case); the
// exact entry comes first, the others follow in name order. Names with the wildcards '?' or
// '*' are not expanded and match nothing.

#include <string>
#include <string_view>

namespace ulpurge::log {

// The name of the first normal file (platform/dos_attributes.h) that `name` stands for,
// upper-cased as DOS would hold it and without its directory part, or the empty text when
// there is none. Never raises: any failure of the search counts as no file.
std::string lookup(std::string_view name);

// Deletes every normal file that `name` stands for, in order. Raises 53 when there is none
// (76 when a directory in the name is missing), 75 for a read-only one (root included), and
// the mapped fault for any other refusal; files deleted before a fault stay deleted.
void delete_file(std::string_view name);

// Gives the first entry of any type that `old_name` stands for the name `new_name`, spelt as
// given. Raises 64 for a name over 127 characters or with a wildcard (the new name is tested
// first), 53 when the old name is missing, 58 when the new name is taken in any letter case
// and by any kind of entry, 74 across file systems, 76 for a missing directory in the new
// name; any other refusal gives its mapped fault, with 75 raised as 58. Never replaces.
void rename_file(std::string_view old_name, std::string_view new_name);

}  // namespace ulpurge::log
