#pragma once
// Real files for the tests that work in a scratch folder: writing and reading whole files,
// building a folder from a table of entries (DOS attributes included) and listing what a
// folder holds, so that a test can compare a folder before and after in one assertion.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"

namespace ulpurge::test_support {

// Throw std::runtime_error when the file cannot be written or set.
void write_file(const std::filesystem::path& name, std::string_view bytes,
                std::uint32_t mode = 0644);
// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& name);

// Sets user.DOSATTRIB in its text form ("0x22"). False when the file system keeps no extended
// attributes, so that a test can be skipped; any other failure fails the test.
bool set_dos_attrib(const std::filesystem::path& name, const std::string& value);

enum class Kind { file, read_only, dir, link, fifo, hidden, system, read_only_attribute };

// One entry of a folder a test starts from. For a link, `content` is its target; a file with a
// `sparse_size` is that long and holds no data, only a hole.
struct Entry {
  std::string name;
  Kind kind = Kind::file;
  std::string content;
  std::int64_t sparse_size = -1;
};

// Builds the entries in the current directory; false when one needs extended attributes that
// the file system does not keep.
bool build_folder(const std::vector<Entry>& entries);

// Files longer than this are listed by their size, not their bytes.
inline constexpr std::uintmax_t k_listed_content_limit = 64 * 1024;

// What the current directory holds: each entry's name with "file:" and its bytes (or "file of
// N bytes" for a long one), "dir", "link:" and its target, or "other".
std::map<std::string, std::string> listing();

// The permission bits, owner and group of an entry (not followed if it is a link).
platform::Permissions permissions_of(const std::filesystem::path& name);
// Gives an entry another owner and group; only a privileged process may.
void set_owner(const std::filesystem::path& name, std::uint32_t owner, std::uint32_t group);
// Whether this process may give files away (it runs as root).
bool may_give_files_away();

// The process's file mode creation mask, set for as long as the object lives.
class ScopedUmask {
 public:
  explicit ScopedUmask(std::uint32_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  std::uint32_t saved_;
};

}  // namespace ulpurge::test_support
