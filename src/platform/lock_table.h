#pragma once
// Who holds a file's flock lock, as the system's lock table (/proc/locks) names it, so that a
// run that waits for another can say which.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace ulpurge::platform {

// A file as the lock table names it: its device's major and minor numbers and its inode.
struct LockedFile {
  unsigned major = 0;
  unsigned minor = 0;
  std::uint64_t inode = 0;
};

// From the text of the lock table: the process id of the holder of a flock lock on `file`
// (waiting requests do not count), or nullopt when the table names none, or names it without
// a process id this process can see.
std::optional<pid_t> flock_holder(std::string_view table, const LockedFile& file);

// The holder of a flock lock on the current folder, from /proc/locks; nullopt when the system
// does not tell.
std::optional<pid_t> current_folder_lock_holder();

}  // namespace ulpurge::platform
