#include "platform/dos_attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/unique_fd.h"

namespace ulpurge::platform {
namespace {

constexpr const char* k_dosattrib_name = "user.DOSATTRIB";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint8_t xattr_attributes(const char* path) {
  std::array<char, 64> buffer{};
  ssize_t length = lgetxattr(path, k_dosattrib_name, buffer.data(), buffer.size());
  // A missing attribute, a file system without extended attributes, or a value too long for
  // the text form all mean that nothing is recorded.
  if (length <= 0) return 0;
  return parse_dos_attrib(std::string_view(buffer.data(), static_cast<std::size_t>(length)))
      .value_or(0);
}

std::uint8_t fat_attributes(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0 || fs.f_type != MSDOS_SUPER_MAGIC) return 0;
  // Only reached for an entry that lstat showed as a regular file; O_NOFOLLOW and O_NONBLOCK
  // keep a link or FIFO swapped in meanwhile from being followed or blocking.
  UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  std::uint32_t attributes = 0;
  if (ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0) return 0;
  return static_cast<std::uint8_t>(attributes);
}

}  // namespace

std::optional<std::uint8_t> parse_dos_attrib(std::string_view value) {
  while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
    return std::nullopt;
  }
  const std::string_view digits = value.substr(2);
  if (digits.size() > 8) return std::nullopt;  // more than a 32-bit value
  std::uint32_t result = 0;
  for (char c : digits) {
    int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    result = result * 16 + static_cast<std::uint32_t>(digit);
  }
  // Samba keeps its own flags above the DOS byte; only the DOS byte matters here.
  return static_cast<std::uint8_t>(result & 0xFF);
}

std::uint8_t dos_attributes(const char* path) {
  return static_cast<std::uint8_t>(xattr_attributes(path) | fat_attributes(path));
}

EntryKind plain_file_kind(std::uint8_t attributes) {
  if ((attributes & k_attribute_hidden) != 0) return EntryKind::hidden;
  constexpr std::uint8_t k_system_marks =
      k_attribute_system | k_attribute_volume_label | k_attribute_directory;
  return (attributes & k_system_marks) != 0 ? EntryKind::system : EntryKind::file;
}

Unchangeable unchangeable_by_flags(const char* path) {
  // O_NOFOLLOW and O_NONBLOCK, as for the FAT attributes: a link or FIFO swapped in is neither
  // followed nor waited for.
  UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Unchangeable::no;
  // The kernel reads and writes an int, whatever the request's declared type says.
  int flags = 0;
  if (ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return Unchangeable::no;
  if ((flags & FS_IMMUTABLE_FL) != 0) return Unchangeable::immutable;
  if ((flags & FS_APPEND_FL) != 0) return Unchangeable::append_only;
  return Unchangeable::no;
}

std::optional<EntryStatus> entry_status(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return std::nullopt;
  EntryStatus status;
  if (!S_ISREG(st.st_mode)) {
    status.kind = S_ISDIR(st.st_mode)    ? EntryKind::directory
                  : S_ISLNK(st.st_mode)  ? EntryKind::symbolic_link
                  : S_ISFIFO(st.st_mode) ? EntryKind::fifo
                                         : EntryKind::other;
    return status;
  }
  const std::uint8_t attributes = dos_attributes(path);
  status.kind = plain_file_kind(attributes);
  status.normal = status.kind == EntryKind::file;
  status.marked_read_only = (attributes & k_attribute_read_only) != 0;
  status.read_only = (st.st_mode & S_IWUSR) == 0 || status.marked_read_only;
  status.unchangeable = unchangeable_by_flags(path);
  return status;
}

}  // namespace ulpurge::platform
