#pragma once
// Who holds a file's flock lock, as the system's lock table (/proc/locks) names it, so that a
// run that waits for another can say which.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ulpurge::platform {

// A process as the system numbers it. The platform's own type, so that the floors above it
// need no system header to name one.
using ProcessId = std::int32_t;

// A file as the lock table names it: its device's major and minor numbers and its inode.
struct LockedFile {
  unsigned major = 0;
  unsigned minor = 0;
  std::uint64_t inode = 0;
};

// A process that holds a lock: its number and its command name (the system's short name of
// the program it runs), empty when the system does not tell.
struct LockHolder {
  ProcessId process = 0;
  std::string command;
  friend bool operator==(const LockHolder&, const LockHolder&) = default;
};

// From the text of the lock table: the process id of the holder of a flock lock on `file`
// (waiting requests do not count), or nullopt when the table names none, or names it without
// a process id this process can see.
std::optional<ProcessId> flock_holder(std::string_view table, const LockedFile& file);

// The command name in the text of a process's comm entry ("ulpurge\n"): its first line.
std::string command_name(std::string_view comm);

// The holder of a flock lock on the current folder, from /proc/locks, with its command name
// from /proc/PID/comm; nullopt when the system does not tell who holds it.
std::optional<LockHolder> current_folder_lock_holder();

}  // namespace ulpurge::platform
