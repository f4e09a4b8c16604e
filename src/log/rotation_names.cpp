#include "log/rotation_names.h"

#include <algorithm>

#include "fault/fault.h"
#include "platform/dos_names.h"

namespace ulpurge::log {
namespace {

// The entries of `name` in any letter case: the exact spelling first, then name order.
using platform::ListedEntry;

// The pointers refer into `entries` and hold only while that vector stays alive and unchanged.
std::vector<const ListedEntry*> named(const std::vector<ListedEntry>& entries,
                                      std::string_view name) {
  std::vector<const ListedEntry*> found;
  for (const ListedEntry& entry : entries) {
    if (platform::equal_ignoring_case(entry.name, name)) found.push_back(&entry);
  }
  std::sort(found.begin(), found.end(), [name](const ListedEntry* a, const ListedEntry* b) {
    // When neither or both match exactly, byte order decides, so UPLOADLG.DEF sorts before
    // uploadlg.def.
    if ((a->name == name) != (b->name == name)) return a->name == name;
    return a->name < b->name;
  });
  return found;
}

// Why an entry that is not the old backup log keeps the backup's name from being taken: what it
// is, or, for a normal file, that it is the name in a second spelling.
fault::Refusal in_the_way(const ListedEntry& entry) {
  switch (entry.kind) {
    case platform::EntryKind::file:
      return fault::Refusal::name_taken;
    case platform::EntryKind::hidden:
      return fault::Refusal::hidden;
    case platform::EntryKind::system:
      return fault::Refusal::system_file;
    case platform::EntryKind::directory:
      return fault::Refusal::directory;
    case platform::EntryKind::symbolic_link:
      return fault::Refusal::linked;
    case platform::EntryKind::fifo:
      return fault::Refusal::fifo;
    case platform::EntryKind::other:
      break;
  }
  return fault::Refusal::not_a_file;
}

// A file that its file system keeps from being renamed or removed would stop the rotation
// half-way: the previous backup replaced, the log left as it was.
void refuse_unchangeable(const ListedEntry& entry, fault::Act act) {
  switch (entry.unchangeable) {
    case platform::Unchangeable::immutable:
      fault::raise_refusal(fault::k_fault_access_error, act, entry.name, fault::Refusal::immutable);
    case platform::Unchangeable::append_only:
      fault::raise_refusal(fault::k_fault_access_error, act, entry.name,
                           fault::Refusal::append_only);
    case platform::Unchangeable::no:
      break;
  }
}

}  // namespace

std::string spelled_like(std::string_view log_on_disk, std::string_view backup_name) {
  std::string spelled(backup_name);
  for (std::size_t i = 0; i < spelled.size() && i < log_on_disk.size(); ++i) {
    const char model = log_on_disk[i];
    // A digit or dot in the log's name leaves the backup's character as it is, as does running
    // past the log's end.
    if (model >= 'a' && model <= 'z') spelled[i] = platform::lower_ascii(spelled[i]);
    if (model >= 'A' && model <= 'Z') spelled[i] = platform::upper_ascii(spelled[i]);
  }
  return spelled;
}

RotationNames check_rotation_names(const std::vector<ListedEntry>& entries,
                                   std::string_view upload_log, std::string_view backup_log,
                                   std::string_view work_file) {
  const auto logs = named(entries, upload_log);
  const auto works = named(entries, work_file);
  if (logs.empty() || works.empty()) {
    fault::raise_refusal(fault::k_fault_file_not_found, fault::Act::rotate,
                         logs.empty() ? upload_log : work_file, fault::Refusal::missing);
  }

  RotationNames names;
  names.upload_log = logs.front()->name;
  names.work_file = works.front()->name;
  names.backup_log = spelled_like(names.upload_log, backup_log);

  const auto backups = named(entries, backup_log);
  const auto old_backup =
      std::find_if(backups.begin(), backups.end(), [](const ListedEntry* e) { return e->normal; });
  if (old_backup != backups.end()) {
    if ((*old_backup)->read_only) {
      fault::raise_refusal(fault::k_fault_access_error, fault::Act::replace, (*old_backup)->name,
                           (*old_backup)->marked_read_only ? fault::Refusal::marked_read_only
                                                           : fault::Refusal::read_only);
    }
    refuse_unchangeable(**old_backup, fault::Act::replace);
    names.old_backup = (*old_backup)->name;
  }
  // A second entry of the upload log's name would refuse the second rename, and whatever else
  // holds the backup log's name the first one.
  if (logs.size() > 1) {
    fault::raise_refusal(fault::k_fault_file_exists, fault::Act::replace, names.upload_log,
                         fault::Refusal::name_taken);
  }
  const auto other = std::find_if(backups.begin(), backups.end(), [&](const ListedEntry* e) {
    return old_backup == backups.end() || e != *old_backup;
  });
  if (other != backups.end()) {
    fault::raise_refusal(fault::k_fault_file_exists, fault::Act::replace, (*other)->name,
                         in_the_way(**other));
  }
  refuse_unchangeable(*logs.front(), fault::Act::rotate);
  return names;
}

}  // namespace ulpurge::log
