#include "platform/posix_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2, RENAME_NOREPLACE, RENAME_EXCHANGE
#include <vector>

#include "fault/fault.h"
#include "fault/system_errors.h"
#include "platform/dos_attributes.h"
#include "platform/dos_names.h"
#include "platform/posix_file.h"
#include "platform/unique_fd.h"

namespace ulpurge::platform {
namespace {

using fault::Act;
using fault::IoKind;
using fault::raise_fault;
using fault::raise_refusal;
using fault::raise_system_error;
using fault::Refusal;

// The longest name the board's original system accepted in a rename.
constexpr std::size_t k_max_rename_name = 127;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

DIR* open_directory(const char* path) {
  for (;;) {
    DIR* dir = ::opendir(path);
    if (dir || errno != EINTR) return dir;
  }
}

bool has_wildcard(std::string_view name) {
  return name.find_first_of("?*") != name.npos;
}

// The directory part of a name ("" for the current directory) and the entry name after it.
struct SplitName {
  std::string directory;
  std::string entry;
};

SplitName split(std::string_view name) {
  std::size_t slash = name.rfind('/');
  if (slash == name.npos) return {"", std::string(name)};
  return {std::string(name.substr(0, slash + 1)), std::string(name.substr(slash + 1))};
}

// Every entry that `name` stands for, as paths to pass to the system, spelled as the directory
// lists them (spellings_of). Wildcards are not expanded: no file on the board's original
// system could carry one in its name, so such a name matches nothing. Where the directory
// cannot be read, the entry of exactly that name, if there is one.
std::vector<std::string> matching_entries(std::string_view name) {
  std::vector<std::string> found;
  if (name.empty() || has_wildcard(name)) return found;
  SplitName parts = split(name);
  std::unique_ptr<DIR, DirCloser> dir(
      parts.entry.empty()
          ? nullptr
          : open_directory(parts.directory.empty() ? "." : parts.directory.c_str()));
  if (!dir) {
    struct stat st;
    if (lstat(std::string(name).c_str(), &st) == 0) found.emplace_back(name);
    return found;
  }
  std::vector<std::string> listed;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view candidate(entry->d_name);
    if (equal_ignoring_case(candidate, parts.entry)) listed.emplace_back(candidate);
  }
  for (std::string& entry : spellings_of(parts.entry, std::move(listed))) {
    found.push_back(parts.directory + entry);
  }
  return found;
}

// The path to open for `name`: the first entry it stands for, or the name itself for a file
// that is still to be created.
std::string path_for(std::string_view name) {
  std::vector<std::string> entries = matching_entries(name);
  return entries.empty() ? std::string(name) : std::move(entries.front());
}

bool is_normal(const std::string& path) {
  auto status = entry_status(path.c_str());
  return status && status->normal;
}

// The fault for a name that matched nothing: a missing directory in the name is reported as
// such, anything else as a missing file.
int missing_fault(std::string_view name) {
  SplitName parts = split(name);
  if (parts.directory.empty()) return fault::k_fault_file_not_found;
  struct stat st;
  if (stat(parts.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fault::k_fault_path_not_found;
  }
  return fault::k_fault_file_not_found;
}

// Opens without waiting: O_NONBLOCK keeps a FIFO of that name from holding the run until
// somebody opens its other end. It is taken off again by made_blocking, once the file is
// known to be a plain one, for which it means nothing. -1 and errno when refused.
UniqueFd open_at_once(const std::string& path, int flags, mode_t mode = 0) {
  return UniqueFd(retry_interrupted(
      [&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode); }));
}

// The status of an open file that must be a plain one; anything else (a FIFO, a device, a
// directory) is refused like a locked file.
struct stat plain_file_status(const UniqueFd& fd, const std::string& path) {
  struct stat st {};
  if (retry_interrupted([&] { return ::fstat(fd.get(), &st); }) != 0) {
    raise_system_error(errno, IoKind::other, Act::look_at, path);
  }
  if (!S_ISREG(st.st_mode)) {
    raise_refusal(fault::k_fault_access_error, Act::open, path, Refusal::not_a_file);
  }
  return st;
}

UniqueFd made_blocking(UniqueFd fd, const std::string& path) {
  const int flags = retry_interrupted([&] { return ::fcntl(fd.get(), F_GETFL); });
  if (flags < 0 ||
      retry_interrupted([&] { return ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK); }) != 0) {
    raise_system_error(errno, IoKind::other, Act::set_mode, path);
  }
  return fd;
}

void check_rename_name(std::string_view name) {
  if (name.size() > k_max_rename_name || has_wildcard(name)) {
    raise_refusal(fault::k_fault_bad_file_name, Act::rename, name, Refusal::bad_name);
  }
}

[[noreturn]] void raise_rename_error(int err, std::string_view from, std::string_view to,
                                     Act act = Act::rename) {
  if (err == ENOENT) {
    raise_fault(missing_fault(to), fault::Reason{act, std::string(from), std::string(to), err});
  }
  raise_system_error(err, IoKind::rename, act, from, to);
}

int rename_at(const std::string& from, const std::string& to, unsigned flags) {
  return retry_interrupted(
      [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags); });
}

// Gives `from` the name `to`, never replacing an entry that already has that name.
void move_entry(const std::string& from, const std::string& to) {
  if (rename_at(from, to, RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) raise_rename_error(errno, from, to);

  // The file system cannot refuse a replacement by itself: a hard link can, since it fails on
  // an existing name.
  if (retry_interrupted([&] { return ::link(from.c_str(), to.c_str()); }) == 0) {
    if (retry_interrupted([&] { return ::unlink(from.c_str()); }) == 0) return;
    int err = errno;
    // The new name is taken back, so that the entry keeps its old one only.
    retry_interrupted([&] { return ::unlink(to.c_str()); });
    raise_rename_error(err, from, to);
  }
  if (errno != EPERM) raise_rename_error(errno, from, to);

  // No hard links either (FAT): the best left is to look just before renaming.
  if (!matching_entries(to).empty()) {
    raise_fault(fault::k_fault_file_exists,
                fault::Reason{Act::rename, from, to, 0, Refusal::name_taken});
  }
  if (rename_at(from, to, 0) != 0) raise_rename_error(errno, from, to);
}

// How often a name planted again meanwhile is removed before the creation gives up.
constexpr int k_creation_attempts = 8;

// The user's name, else their number.
std::string user_words(uid_t user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name) {
    return found->pw_name;
  }
  return "uid " + std::to_string(user);
}

// Whether the folder that holds `path` lets only a file's owner remove it (the sticky bit).
bool folder_keeps_files_to_their_owners(const std::string& path) {
  const std::string folder = split(path).directory;
  struct stat st {};
  return ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && (st.st_mode & S_ISVTX) != 0;
}

// Whether another open file holds a lock on the leftover at `path`, which has the identity of
// `left`: a run that writes it where the folder cannot be locked. The file is opened only to
// ask, never for writing; one this process may not open is not its own run's.
bool locked_elsewhere(const std::string& path, const struct stat& left) {
  const UniqueFd fd = open_at_once(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY);
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_dev != left.st_dev ||
      st.st_ino != left.st_ino) {
    return false;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (retry_interrupted([&] { return ::fcntl(fd.get(), F_OFD_GETLK, &whole); }) != 0) {
    return false;  // no such locks here: nobody can hold one
  }
  return whole.l_type != F_UNLCK;
}

// Removes what an earlier run left of the name `path`, if anything, after the checks that
// keep it: nothing that is not a plain file is removed or followed, nor a file with a second
// name, nor a read-only one, each decided by its status before any open, the same for root
// and for a user; nor a file that another run holds locked.
void remove_leftover(const std::string& path) {
  struct stat st {};
  if (retry_interrupted([&] { return ::lstat(path.c_str(), &st); }) != 0) {
    if (errno == ENOENT) return;
    raise_system_error(errno, IoKind::other, Act::look_at, path);
  }
  // As an open for writing meets them: a link is not followed, a directory is not written.
  if (S_ISLNK(st.st_mode)) raise_system_error(ELOOP, IoKind::other, Act::open, path);
  if (S_ISDIR(st.st_mode)) raise_system_error(EISDIR, IoKind::other, Act::open, path);
  if (!S_ISREG(st.st_mode)) {
    raise_refusal(fault::k_fault_access_error, Act::open, path, Refusal::not_a_file);
  }
  if (st.st_nlink > 1) {
    raise_refusal(fault::k_fault_access_error, Act::open, path, Refusal::second_name);
  }
  if ((st.st_mode & S_IWUSR) == 0 || (dos_attributes(path.c_str()) & k_attribute_read_only) != 0) {
    raise_refusal(fault::k_fault_access_error, Act::open, path, Refusal::read_only);
  }
  if (locked_elsewhere(path, st)) {
    raise_refusal(fault::k_fault_file_in_use, Act::open, path, Refusal::in_use);
  }
  if (retry_interrupted([&] { return ::unlink(path.c_str()); }) == 0 || errno == ENOENT) return;
  const int err = errno;
  if (err == EPERM) {
    // The file system's own flags keep it, whoever asks.
    const Unchangeable kept = unchangeable_by_flags(path.c_str());
    if (kept != Unchangeable::no) {
      raise_refusal(fault::k_fault_access_error, Act::remove, path,
                    kept == Unchangeable::immutable ? Refusal::immutable : Refusal::append_only);
    }
  }
  if (err == EPERM && st.st_uid != ::geteuid() && folder_keeps_files_to_their_owners(path)) {
    fault::Reason reason{Act::remove, path, {}, 0, Refusal::owned_by_another};
    reason.owner = user_words(st.st_uid);
    raise_fault(fault::k_fault_access_error, std::move(reason));
  }
  raise_system_error(err, IoKind::other, Act::remove, path);
}

}  // namespace

std::unique_ptr<File> PosixFolder::open_input(std::string_view name) {
  const std::string path = path_for(name);
  UniqueFd fd = open_at_once(path, O_RDONLY | O_NOFOLLOW);
  if (fd.get() < 0) {
    // A symbolic link in the log's place is refused before anything is read through it.
    if (errno == ELOOP) {
      raise_refusal(fault::fault_for_errno(ELOOP), Act::open, path, Refusal::linked);
    }
    raise_system_error(errno, IoKind::other, Act::open, path);
  }
  plain_file_status(fd, path);
  return std::make_unique<PosixFile>(made_blocking(std::move(fd), path), IoKind::other, path);
}

std::unique_ptr<File> PosixFolder::open_output(std::string_view name) {
  const std::string path = path_for(name);
  // Another program may plant the name again between the removal and the creation: each time
  // it is removed again, a few times at most.
  for (int attempt = 1;; ++attempt) {
    remove_leftover(path);
    UniqueFd fd = open_at_once(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd.get() < 0) {
      if (errno == EEXIST && attempt < k_creation_attempts) continue;
      raise_system_error(errno, IoKind::other, Act::create, path);
    }
    plain_file_status(fd, path);
    return std::make_unique<PosixFile>(made_blocking(std::move(fd), path), IoKind::write, path);
  }
}

std::optional<std::int64_t> PosixFolder::room() noexcept {
  struct statvfs fs {};
  if (::statvfs(".", &fs) != 0 || fs.f_blocks == 0) return {};
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

std::int64_t PosixFolder::size_of(std::string_view name) {
  const std::vector<std::string> entries = matching_entries(name);
  const auto admitted = std::find_if(entries.begin(), entries.end(), is_normal);
  if (admitted == entries.end()) {
    raise_refusal(missing_fault(name), Act::look_at, name, Refusal::missing);
  }
  const std::string& path = *admitted;
  const UniqueFd fd = open_at_once(path, O_RDONLY | O_NOFOLLOW);
  if (fd.get() < 0) raise_system_error(errno, IoKind::other, Act::look_at, path);
  return static_cast<std::int64_t>(plain_file_status(fd, path).st_size);
}

std::string PosixFolder::lookup(std::string_view name) {
  try {
    for (const std::string& path : matching_entries(name)) {
      if (is_normal(path)) return to_upper_ascii(split(path).entry);
    }
  } catch (...) {
    // The search has no failure of its own: whatever goes wrong means nothing was found.
  }
  return {};
}

std::optional<FileIdentity> PosixFolder::identity_of(std::string_view name) {
  struct stat st {};
  const std::string path(name);
  if (retry_interrupted([&] { return ::lstat(path.c_str(), &st); }) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool PosixFolder::in_group(std::uint32_t user, std::uint32_t group) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  if (found->pw_gid == group) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count) * 2);
    count = static_cast<int>(groups.size());
  }
  return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

LockResult PosixFolder::try_lock() {
  if (lock_.get() < 0) {
    lock_.reset(retry_interrupted([] { return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  }
  if (lock_.get() < 0) return LockResult::unavailable;
  const int result = retry_interrupted([&] { return ::flock(lock_.get(), LOCK_EX | LOCK_NB); });
  if (result == 0) return LockResult::taken;
  if (errno == EWOULDBLOCK) return LockResult::held_elsewhere;
  // No lock to be had here (ENOLCK, EOPNOTSUPP; EBADF where the file system wants a
  // descriptor open for writing, as on NFS): the run goes on without one.
  lock_.reset();
  return LockResult::unavailable;
}

std::vector<ListedEntry> PosixFolder::entries_matching(std::span<const std::string_view> names) {
  std::vector<ListedEntry> entries;
  std::unique_ptr<DIR, DirCloser> dir(open_directory("."));
  if (!dir) raise_system_error(errno, IoKind::other, Act::list, "");
  errno = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (std::any_of(names.begin(), names.end(), [name](std::string_view wanted) {
          return equal_ignoring_case(name, wanted);
        })) {
      const EntryStatus status = entry_status(entry->d_name).value_or(EntryStatus{});
      entries.push_back({std::string(name), status.normal, status.read_only, status.kind,
                         status.normal && status.marked_read_only,
                         status.normal ? status.unchangeable : Unchangeable::no});
    }
    errno = 0;
  }
  if (errno != 0) raise_system_error(errno, IoKind::other, Act::list, "");
  std::sort(entries.begin(), entries.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  return entries;
}

void PosixFolder::delete_file(std::string_view name) {
  const std::string path(name);
  if (retry_interrupted([&] { return ::unlink(path.c_str()); }) != 0) {
    if (errno == ENOENT)
      raise_fault(missing_fault(name), fault::Reason{Act::remove, path, {}, ENOENT});
    raise_system_error(errno, IoKind::other, Act::remove, path);
  }
}

void PosixFolder::rename(std::string_view old_name, std::string_view new_name) {
  check_rename_name(new_name);
  check_rename_name(old_name);
  move_entry(std::string(old_name), std::string(new_name));
}

void PosixFolder::replace(std::string_view old_name, std::string_view new_name) {
  check_rename_name(new_name);
  check_rename_name(old_name);
  const std::string from(old_name);
  const std::string to(new_name);
  if (rename_at(from, to, 0) != 0) raise_rename_error(errno, from, to);
}

bool PosixFolder::exchange(std::string_view first, std::string_view second) {
  check_rename_name(first);
  check_rename_name(second);
  const std::string from(first);
  const std::string to(second);
  if (rename_at(from, to, RENAME_EXCHANGE) == 0) return true;
  // The file system has no such call (an old kernel, FAT, some network file systems, or a
  // filter that refuses unknown flags).
  if (errno == EINVAL || errno == ENOSYS || errno == EPERM) return false;
  raise_rename_error(errno, first, second, Act::exchange);
}

void PosixFolder::sync() {
  UniqueFd dir(retry_interrupted([] { return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (dir.get() >= 0) (void)retry_interrupted([&] { return ::fsync(dir.get()); });
}

}  // namespace ulpurge::platform
