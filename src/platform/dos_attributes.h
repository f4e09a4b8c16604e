#pragma once
// DOS file attributes of a directory entry on Linux, and the two questions the board's file
// operations ask of an entry: is it a normal file, and is it read-only. The attributes live
// where DOS emulators, Wine and Samba keep them: the user.DOSATTRIB extended attribute, and
// on FAT volumes the FAT attribute byte itself.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/folder.h"

namespace ulpurge::platform {

inline constexpr std::uint8_t k_attribute_read_only = 0x01;
inline constexpr std::uint8_t k_attribute_hidden = 0x02;
inline constexpr std::uint8_t k_attribute_system = 0x04;
inline constexpr std::uint8_t k_attribute_volume_label = 0x08;
inline constexpr std::uint8_t k_attribute_directory = 0x10;

// The attribute byte held in the text form of user.DOSATTRIB ("0x22", optionally ended by a
// NUL); nothing when the value is not in that form (a binary value is not understood).
std::optional<std::uint8_t> parse_dos_attrib(std::string_view value);

// The DOS attributes recorded for the entry at `path`, without following a symbolic link:
// user.DOSATTRIB and, on a FAT volume, the FAT attributes, combined. 0 when none is recorded
// or the file system keeps none.
std::uint8_t dos_attributes(const char* path);

// What a regular file with these DOS attributes counts as: a normal file unless it is marked
// hidden, system, a directory or a volume label.
EntryKind plain_file_kind(std::uint8_t attributes);

// What the board's file operations need to know about one entry.
struct EntryStatus {
  // A regular file (not a symbolic link, directory, device, FIFO or socket) that is neither
  // hidden nor system, nor marked as a directory or volume label.
  bool normal = false;
  // The owner write bit is clear or the read-only attribute is set. Checked by the program
  // itself, because unlink ignores a file's mode and root ignores it everywhere.
  bool read_only = false;
  EntryKind kind = EntryKind::other;
  // The read-only attribute is set: a chmod does not make the file writable.
  bool marked_read_only = false;
  // For a regular file: what its inode flags keep it from, where this process may read them.
  Unchangeable unchangeable = Unchangeable::no;
};

// What the inode flags of the plain file at `path` keep it from (FS_IOC_GETFLAGS): no when it
// has neither flag, or the file system keeps none, or the file cannot be opened to ask.
Unchangeable unchangeable_by_flags(const char* path);

// The status of the entry at `path` (not followed if it is a symbolic link); nothing when
// there is no such entry or it cannot be examined.
std::optional<EntryStatus> entry_status(const char* path);

}  // namespace ulpurge::platform
