#include "log/rotation.h"

#include "fault/fault.h"
#include "log/work_file.h"

namespace ulpurge::log {

Change change_check(TextFiles& files, platform::Folder& folder) {
  if (folder.lookup(k_backup_log_name) != k_backup_log_name) return Change::some;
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

void rotate(TextFiles& files, platform::Folder& folder,
            const std::function<void(int substep)>& at_step) {
  auto announce = [&](int substep) {
    if (at_step) at_step(substep);
  };

  announce(k_rotation_prepare);
  WorkFile work = files.work_file(k_work_file, k_upload_log);
  work.take_mode();
  try {
    work.sync();

    announce(k_rotation_close);
    files.close(k_upload_log);
    files.close(k_work_file);

    announce(k_rotation_lookup);
    // The lookup ignores letter case and reports the name upper-cased, so this finds the
    // backup log whatever case it has on disk.
    const bool have_backup = folder.lookup("uploadlg.bak") == k_backup_log_name;

    if (have_backup) {
      announce(k_rotation_delete);
      folder.delete_file(k_backup_log_name);
    }

    announce(k_rotation_first_rename);
    folder.rename(k_upload_log_name, k_backup_log_name);

    announce(k_rotation_second_rename);
    folder.rename(k_work_file_name, k_upload_log_name);

    folder.sync();
  } catch (const fault::Fault&) {
    work.put_own_mode_back();
    throw;
  }
}

}  // namespace ulpurge::log
