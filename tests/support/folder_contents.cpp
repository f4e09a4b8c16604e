#include "support/folder_contents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ulpurge::test_support {

namespace fs = std::filesystem;

void write_file(const fs::path& name, std::string_view bytes, std::uint32_t mode) {
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + name.string());
  }
  // Set after the stream is closed, and by chmod because a mode given at creation would be cut by
  // the umask.
  if (::chmod(name.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + name.string());
}

std::string read_file(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool set_dos_attrib(const fs::path& name, const std::string& value) {
  if (::lsetxattr(name.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0) {
    return true;
  }
  EXPECT_EQ(errno, ENOTSUP) << "setting user.DOSATTRIB on " << name;
  return false;
}

bool build_folder(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    const char* name = entry.name.c_str();
    switch (entry.kind) {
      case Kind::file:
      case Kind::read_only:
        write_file(entry.name, entry.content, entry.kind == Kind::read_only ? 0444 : 0644);
        if (entry.sparse_size >= 0) {
          EXPECT_EQ(::truncate(name, entry.sparse_size), 0) << name;
        }
        break;
      case Kind::dir:
        EXPECT_EQ(::mkdir(name, 0755), 0) << name;
        break;
      case Kind::link:
        EXPECT_EQ(::symlink(entry.content.c_str(), name), 0) << name;
        break;
      case Kind::fifo:
        EXPECT_EQ(::mkfifo(name, 0644), 0) << name;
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

std::map<std::string, std::string> listing() {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    // The status of the entry itself, so a link to a directory, or to nothing, is listed as a
    // link.
    auto status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      entries[name] = "link:" + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      entries[name] = "dir";
    } else if (fs::is_regular_file(status)) {
      const auto size = fs::file_size(entry.path());
      entries[name] = size <= k_listed_content_limit ? "file:" + read_file(name)
                                                     : "file of " + std::to_string(size) + " bytes";
    } else {
      entries[name] = "other";
    }
  }
  return entries;
}

platform::Permissions permissions_of(const fs::path& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) throw std::runtime_error("cannot lstat " + name.string());
  // Drops the file type and keeps the set-ID and sticky bits with the rest: 0100644 becomes 0644.
  return {st.st_mode & 07777u, st.st_uid, st.st_gid};
}

void set_owner(const fs::path& name, std::uint32_t owner, std::uint32_t group) {
  if (::lchown(name.c_str(), owner, group) != 0) {
    throw std::runtime_error("cannot chown " + name.string());
  }
}

bool may_give_files_away() {
  return ::geteuid() == 0;
}

// umask returns the mask it replaces, which the destructor puts back, so nested objects must end
// in reverse order. The mask belongs to the whole process, other threads included.
ScopedUmask::ScopedUmask(std::uint32_t mask) : saved_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() {
  ::umask(saved_);
}

}  // namespace ulpurge::test_support
