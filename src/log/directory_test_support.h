#pragma once
// Test support for the directory operations and the rotation: a fresh scratch directory made
// the current one for the life of a test, and a listing of what it holds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace ulpurge::log::testing {

// Makes a new directory under the system's temporary directory the current one; the
// destructor goes back to the directory the test started in and removes it with its contents.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char saved[PATH_MAX];
    if (getcwd(saved, sizeof saved) == nullptr) std::abort();
    saved_ = saved;
    std::string pattern = (std::filesystem::temp_directory_path() / "ulpurge-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
    path_ = pattern;
  }
  ~ScratchDirectory() {
    if (chdir(saved_.c_str()) != 0) std::abort();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string saved_;
  std::string path_;
};

inline void write_file(const std::string& name, const std::string& content, mode_t mode = 0644) {
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << "writing " << name;
  }
  ASSERT_EQ(chmod(name.c_str(), mode), 0) << name;
}

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets user.DOSATTRIB in its text form. False when the file system keeps no extended
// attributes, so that a test can be skipped; any other failure fails the test.
inline bool set_dos_attrib(const std::string& name, const std::string& value) {
  if (lsetxattr(name.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0) {
    return true;
  }
  EXPECT_EQ(errno, ENOTSUP) << "setting user.DOSATTRIB on " << name;
  return false;
}

// Files longer than this are listed by their size, not their bytes.
inline constexpr std::uintmax_t k_listed_content_limit = 64 * 1024;

// What the current directory holds: each entry's name with "file:" and its bytes (or "file of
// N bytes" for a long one), "dir", "link:" and its target, or "other".
inline std::map<std::string, std::string> listing() {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    auto status = entry.symlink_status();
    if (std::filesystem::is_symlink(status)) {
      entries[name] = "link:" + std::filesystem::read_symlink(entry.path()).string();
    } else if (std::filesystem::is_directory(status)) {
      entries[name] = "dir";
    } else if (std::filesystem::is_regular_file(status)) {
      const auto size = std::filesystem::file_size(entry.path());
      entries[name] = size <= k_listed_content_limit ? "file:" + read_file(name)
                                                     : "file of " + std::to_string(size) + " bytes";
    } else {
      entries[name] = "other";
    }
  }
  return entries;
}

enum class Kind { file, read_only, dir, link, hidden, system, read_only_attribute };

// One entry of the directory a test starts from. For a link, `content` is its target; a file
// with a `sparse_size` is that long and holds no data, only a hole.
struct Entry {
  std::string name;
  Kind kind = Kind::file;
  std::string content;
  off_t sparse_size = -1;
};

// Builds the entries in the current directory; false when one needs extended attributes that
// the file system does not keep.
inline bool build_directory(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    const char* name = entry.name.c_str();
    switch (entry.kind) {
      case Kind::file:
      case Kind::read_only:
        write_file(entry.name, entry.content, entry.kind == Kind::read_only ? 0444 : 0644);
        if (entry.sparse_size >= 0) {
          EXPECT_EQ(truncate(name, entry.sparse_size), 0) << name;
        }
        break;
      case Kind::dir:
        EXPECT_EQ(mkdir(name, 0755), 0) << name;
        break;
      case Kind::link:
        EXPECT_EQ(symlink(entry.content.c_str(), name), 0) << name;
        break;
      case Kind::hidden:
      case Kind::system:
      case Kind::read_only_attribute: {
        write_file(entry.name, entry.content);
        const char* value = entry.kind == Kind::hidden   ? "0x22"
                            : entry.kind == Kind::system ? "0x24"
                                                         : "0x21";
        if (!set_dos_attrib(entry.name, value)) return false;
        break;
      }
    }
  }
  return true;
}

inline mode_t permission_bits(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

}  // namespace ulpurge::log::testing
