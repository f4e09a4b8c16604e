// The board folder of an end-to-end run: made from a table, read back into one.
#include "board_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "support/folder_contents.h"

namespace ulpurge::e2e {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Reads errno when called, so it must come before anything else can overwrite the failed call's
// value.
[[noreturn]] void fail_system(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void make_folder(const fs::path& board, const Folder& folder) {
  // The map's order puts a directory before what lies in it; directory modes are applied last
  // so that a read-only directory can still be filled.
  for (const auto& [name, entry] : folder) {
    const fs::path path = board / name;
    switch (entry.type) {
      case EntryType::regular:
        write_file(path, entry.bytes, entry.mode);
        break;
      case EntryType::directory:
        // Also makes missing parents and accepts a directory that already exists; the table's mode
        // waits for the second loop.
        fs::create_directories(path);
        break;
      case EntryType::symlink:
        if (::symlink(entry.bytes.c_str(), path.c_str()) != 0) fail_system("symlink " + name);
        break;
      case EntryType::other:
        // The umask still applies to this mode, as mkfifo masks it and no chmod follows.
        if (::mkfifo(path.c_str(), entry.mode) != 0) fail_system("mkfifo " + name);
        break;
    }
  }
  // Backwards, so children come before parents: with "a" at 0000, "a/b" must get its mode while
  // "a" can still be searched.
  for (auto it = folder.rbegin(); it != folder.rend(); ++it) {
    if (it->second.type == EntryType::directory) {
      if (::chmod((board / it->first).c_str(), it->second.mode) != 0) {
        fail_system("chmod " + it->first);
      }
    }
  }
}

Folder snapshot(const fs::path& board) {
  Folder folder;
  std::error_code error;
  // An iteration error ends the walk without throwing, and the entries gathered so far are
  // returned.
  for (auto it = fs::recursive_directory_iterator(
           board, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    struct stat info {};
    // lstat describes a link itself, not its target; an entry that cannot be examined is left out.
    if (::lstat(path.c_str(), &info) != 0) continue;
    Entry entry;
    entry.mode = info.st_mode & 07777;
    if (S_ISREG(info.st_mode)) {
      entry.type = EntryType::regular;
      // Read even what the owner may not read; the harness restores nothing afterwards.
      ::chmod(path.c_str(), entry.mode | S_IRUSR);
      entry.bytes = read_file(path);
      ::chmod(path.c_str(), entry.mode);
    } else if (S_ISDIR(info.st_mode)) {
      entry.type = EntryType::directory;
    } else if (S_ISLNK(info.st_mode)) {
      entry.type = EntryType::symlink;
      // A failed read leaves the target empty; the loop's increment then overwrites this error, so
      // the walk goes on.
      entry.bytes = fs::read_symlink(path, error).string();
    } else {
      entry.type = EntryType::other;
    }
    // Keys match make_folder's names: for board /tmp/b, /tmp/b/sub/x becomes "sub/x".
    folder[path.lexically_relative(board).string()] = std::move(entry);
  }
  return folder;
}

void PrintTo(const Entry& entry, std::ostream* out) {
  // Indexed by the enumerator's value, so the order must follow EntryType.
  static const char* const k_types[] = {"file", "directory", "symlink", "other"};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(entry.mode));
  *out << k_types[static_cast<int>(entry.type)] << " " << mode << " "
       << testing::PrintToString(entry.bytes);
}

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string body;
  // {"A", "B"} gives "A\r\nB\r\n"; no lines give an empty body.
  for (const auto& line : lines) body += line + "\r\n";
  return body;
}

}  // namespace ulpurge::e2e
