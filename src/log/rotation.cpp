#include "log/rotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "log/directory.h"
#include "platform/unique_fd.h"
#include "run/fault.h"

namespace ulpurge::log {
namespace {

// The board appends to its upload log after the run, so the new log must be as accessible as
// the old one was: the work file was created under the process's umask, perhaps tighter.
// Gives the work file's own mode from before, to put back if the work file stays a work file.
mode_t carry_over_permissions(int log_fd, int work_fd) {
  struct stat log_st, work_st;
  if (fstat(log_fd, &log_st) != 0 || fstat(work_fd, &work_st) != 0) {
    run::raise_system_error(errno);
  }
  // Only a privileged process may give a file away; without that the work file keeps the
  // run's owner, which is no reason to stop. Owner first: a change of owner clears the
  // set-user-ID and set-group-ID bits that the mode below puts back.
  bool owner_changed = false;
  if (log_st.st_uid != work_st.st_uid || log_st.st_gid != work_st.st_gid) {
    owner_changed = fchown(work_fd, log_st.st_uid, log_st.st_gid) == 0 ||
                    fchown(work_fd, static_cast<uid_t>(-1), log_st.st_gid) == 0;
  }
  // A work file left by another account may not take our mode either; it is usable as it is.
  const mode_t wanted = log_st.st_mode & 07777;
  if (owner_changed || (work_st.st_mode & 07777) != wanted) {
    if (fchmod(work_fd, wanted) != 0 && errno != EPERM) run::raise_system_error(errno);
  }
  return work_st.st_mode & 07777;
}

// Until the work file's data is on the disk, renaming it over the log could leave an empty
// upload log after a power loss.
void sync_data(int fd) {
  int result;
  do {
    result = fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno == EINVAL) return;  // EINVAL: the file system has nothing to sync
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
    run::raise_fault(run::k_fault_disk_full);  // data that could not be placed is a full disk
  }
  run::raise_system_error(errno, run::IoKind::write);
}

// Makes the renames themselves durable. Best effort: they have been done either way.
void sync_directory() {
  platform::UniqueFd dir(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)fsync(dir.get());
}

}  // namespace

Change change_check(TextFiles& files) {
  if (lookup(k_backup_log_name) != k_backup_log_name) return Change::some;
  files.open_input(k_backup_log_name, k_backup_log);
  const std::int64_t upload_size = files.size(k_upload_log);
  const std::int64_t backup_size = files.size(k_backup_log);
  // The sizes are compared as they are. Rounding them to a coarser number type first would
  // make logs over 16 MiB that differ by a few bytes look unchanged, and the run would then
  // refuse to purge a log that has new uploads.
  if (upload_size == backup_size) return Change::none;
  files.close(k_backup_log);
  return Change::some;
}

namespace {

// The rotation proper, once the work file is ready to become the upload log.
void rotate_files(TextFiles& files, int work_fd, const std::function<void(int)>& announce) {
  files.flush(k_work_file);
  sync_data(work_fd);

  announce(k_rotation_close);
  files.close(k_upload_log);
  files.close(k_work_file);

  announce(k_rotation_lookup);
  // The lookup ignores letter case and reports the name upper-cased, so this finds the backup
  // log whatever case it has on disk.
  const bool have_backup = lookup("uploadlg.bak") == k_backup_log_name;

  if (have_backup) {
    announce(k_rotation_delete);
    delete_file(k_backup_log_name);
  }

  announce(k_rotation_first_rename);
  rename_file(k_upload_log_name, k_backup_log_name);

  announce(k_rotation_second_rename);
  rename_file(k_work_file_name, k_upload_log_name);

  sync_directory();
}

}  // namespace

void rotate(TextFiles& files, const std::function<void(int substep)>& at_step) {
  auto announce = [&](int substep) {
    if (at_step) at_step(substep);
  };

  announce(k_rotation_prepare);
  const int log_fd = files.descriptor(k_upload_log);
  const int work_fd = files.descriptor(k_work_file);
  if (log_fd < 0 || work_fd < 0) run::raise_fault(run::k_fault_bad_file_number);
  const mode_t work_mode = carry_over_permissions(log_fd, work_fd);
  // When the rotation stops before the work file has become the upload log, the work file is
  // left behind with its own mode again: a read-only log's mode would otherwise make the next
  // run refuse the work file, and every run after it.
  platform::UniqueFd work_file(fcntl(work_fd, F_DUPFD_CLOEXEC, 0));
  try {
    rotate_files(files, work_fd, announce);
  } catch (const run::Fault&) {
    if (work_file.get() >= 0) (void)fchmod(work_file.get(), work_mode);
    throw;
  }
}

}  // namespace ulpurge::log
