#include "log/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/dos_attributes.h"
#include "platform/dos_error.h"
#include "platform/dos_names.h"
#include "run/fault.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace ulpurge::log {
namespace {

// The longest name the board's original system accepted in a rename.
constexpr std::size_t k_max_rename_name = 127;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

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

// Every entry that `name` stands for, as paths to pass to the system: the entry of exactly that
// name first, then the entries that equal it ignoring letter case, in name order. Wildcards are
// not expanded: no file on the board's original system could carry one in its name, so such a
// name matches nothing. Empty when the directory cannot be read.
std::vector<std::string> matching_entries(std::string_view name) {
  std::vector<std::string> found;
  if (name.empty() || has_wildcard(name)) return found;
  std::string exact(name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) found.push_back(exact);

  SplitName parts = split(name);
  if (parts.entry.empty()) return found;
  std::unique_ptr<DIR, DirCloser> dir(
      opendir(parts.directory.empty() ? "." : parts.directory.c_str()));
  if (!dir) return found;
  std::vector<std::string> others;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view candidate(entry->d_name);
    if (candidate != parts.entry && platform::equal_ignoring_case(candidate, parts.entry)) {
      others.emplace_back(parts.directory + std::string(candidate));
    }
  }
  std::sort(others.begin(), others.end());
  found.insert(found.end(), others.begin(), others.end());
  return found;
}

bool is_normal(const std::string& path) {
  auto status = platform::entry_status(path.c_str());
  return status && status->normal;
}

// The fault for a name that matched nothing: a missing directory in the name is reported as
// such, anything else as a missing file.
int missing_fault(std::string_view name) {
  SplitName parts = split(name);
  if (parts.directory.empty()) return run::k_fault_file_not_found;
  struct stat st;
  if (stat(parts.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return run::k_fault_path_not_found;
  }
  return run::k_fault_file_not_found;
}

void check_rename_name(std::string_view name) {
  if (name.size() > k_max_rename_name || has_wildcard(name)) {
    run::raise_fault(run::k_fault_bad_file_name);
  }
}

// A refused rename: a name that is taken, or any refusal of access, means the new name cannot
// be had, which the board's system reported as an existing file.
[[noreturn]] void raise_rename_error(int err, std::string_view new_name) {
  if (err == ENOENT) run::raise_fault(missing_fault(new_name));
  int fault = run::fault_for_dos_error(platform::dos_error_for_errno(err));
  if (fault == run::k_fault_access_error) fault = run::k_fault_file_exists;
  run::raise_fault(fault);
}

// Gives `from` the name `to`, never replacing an entry that already has that name.
void move_entry(const std::string& from, const std::string& to) {
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  if (errno != EINVAL && errno != ENOSYS) raise_rename_error(errno, to);

  // The file system cannot refuse a replacement by itself: a hard link can, since it fails on
  // an existing name.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return;
    int err = errno;
    unlink(to.c_str());  // take the new name back so that the entry keeps its old one only
    raise_rename_error(err, to);
  }
  if (errno != EPERM) raise_rename_error(errno, to);

  // No hard links either (FAT): the best left is to look just before renaming.
  if (!matching_entries(to).empty()) run::raise_fault(run::k_fault_file_exists);
  if (rename(from.c_str(), to.c_str()) != 0) raise_rename_error(errno, to);
}

}  // namespace

std::string lookup(std::string_view name) {
  try {
    for (const std::string& path : matching_entries(name)) {
      if (is_normal(path)) return platform::to_upper_ascii(split(path).entry);
    }
  } catch (...) {
    // The search has no failure of its own: whatever goes wrong means nothing was found.
  }
  return {};
}

void delete_file(std::string_view name) {
  bool matched = false;
  for (const std::string& path : matching_entries(name)) {
    auto status = platform::entry_status(path.c_str());
    if (!status || !status->normal) continue;
    matched = true;
    // unlink would remove a read-only file, and root may remove anything: the refusal that
    // protects a read-only file has to come from here.
    if (status->read_only) run::raise_fault(run::k_fault_access_error);
    if (unlink(path.c_str()) != 0) run::raise_system_error(errno);
  }
  if (!matched) run::raise_fault(missing_fault(name));
}

void rename_file(std::string_view old_name, std::string_view new_name) {
  check_rename_name(new_name);
  check_rename_name(old_name);
  std::vector<std::string> old_entries = matching_entries(old_name);
  if (old_entries.empty()) run::raise_fault(missing_fault(old_name));
  // A name taken in another letter case is taken: the board's system would see one file.
  if (!matching_entries(new_name).empty()) run::raise_fault(run::k_fault_file_exists);
  move_entry(old_entries.front(), std::string(new_name));
}

}  // namespace ulpurge::log
