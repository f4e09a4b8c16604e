// The board folder of an end-to-end run as a table: the entries a test starts from and those a
// run leaves, compared in one assertion.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace ulpurge::e2e {

enum class EntryType { regular, directory, symlink, other };

// One directory entry of the scratch folder, before or after the run. For a regular file `bytes`
// is its content, for a symbolic link its target; `mode` holds the permission bits.
struct Entry {
  EntryType type = EntryType::regular;
  std::string bytes;
  mode_t mode = 0644;

  static Entry file(std::string bytes, mode_t mode = 0644) {
    return {EntryType::regular, std::move(bytes), mode};
  }
  static Entry directory(mode_t mode = 0755) { return {EntryType::directory, {}, mode}; }
  static Entry symlink(std::string target) { return {EntryType::symlink, std::move(target), 0777}; }

  bool operator==(const Entry&) const = default;
};

// For failure messages: the type, the mode in octal and the bytes escaped.
void PrintTo(const Entry& entry, std::ostream* out);

using Folder = std::map<std::string, Entry>;

// Makes the entries in `board`, an empty folder.
void make_folder(const std::filesystem::path& board, const Folder& folder);
// Everything `board` holds, its subfolders included.
Folder snapshot(const std::filesystem::path& board);

// Makes a text-file body from lines, each ended by CR LF.
std::string crlf_lines(const std::vector<std::string>& lines);

}  // namespace ulpurge::e2e
