#include "log/rotation.h"

#include "fault/fault.h"
#include "log/purge.h"
#include "log/work_file.h"

namespace ulpurge::log {
namespace {

// Another program cut the log, or put another file in its place: renaming now would make a
// file that nobody purged the backup, or lose what it holds.
void check_still_the_log(InputFile& upload_log, platform::Folder& folder, std::string_view name,
                         const platform::FileIdentity& log) {
  const auto named = folder.identity_of(name);
  if (!named || *named != log || upload_log.file().size() < upload_log.read_through()) {
    fault::raise_fault(fault::k_fault_file_in_use);
  }
}

// The board may append uploads at any time, and a line it logs after the pass has read the end
// would go into the backup log only. So the log is looked at once more just before the first
// rename: while it has grown, the pass goes on from where it stopped and the work file is
// synced again, which keeps the time between the last look and the rename short.
void take_growth(RunFiles& files, platform::Folder& folder, std::string_view name,
                 const PassOn& pass_on, WorkFile& work) {
  InputFile& upload_log = *files.upload_log();
  const platform::FileIdentity log = upload_log.file().identity();
  for (int round = 0;; ++round) {
    check_still_the_log(upload_log, folder, name, log);
    // Nothing after a ^Z is read, so a log that ended at one takes nothing more.
    const bool grown =
        !upload_log.ended_at_marker() && upload_log.file().size() > upload_log.read_through();
    if (!grown || round == k_growth_rounds) break;
    files.purge().pass(pass_on.target, pass_on.report_found, pass_on.between_blocks);
    work.sync();
  }
  // A last line without a line end is complete only once nothing more comes.
  if (upload_log.has_held_line()) {
    files.purge().last_line(pass_on.target, pass_on.report_found);
    work.sync();
  }
}

}  // namespace

Change change_check(RunFiles& files, platform::Folder& folder) {
  if (folder.lookup(k_backup_log_name) != k_backup_log_name) return Change::some;
  files.open_backup_log();
  const std::int64_t upload_size = files.upload_log()->file().size();
  const std::int64_t backup_size = files.backup_log()->file().size();
  // The sizes are compared as they are. Rounding them to a coarser number type first would
  // make logs over 16 MiB that differ by a few bytes look unchanged, and the run would then
  // refuse to purge a log that has new uploads.
  if (upload_size == backup_size) return Change::none;
  files.close_backup_log();
  return Change::some;
}

void rotate(RunFiles& files, platform::Folder& folder, const PassOn& pass_on,
            const std::function<void(int substep)>& at_step) {
  auto announce = [&](int substep) {
    if (at_step) at_step(substep);
  };

  announce(k_rotation_prepare);
  WorkFile work(*files.work_file(), files.upload_log()->file());
  work.take_mode();
  try {
    work.sync();

    announce(k_rotation_check);
    const platform::RotationNames names =
        folder.check_rotation(k_upload_log_name, k_backup_log_name, k_work_file_name);

    announce(k_rotation_growth);
    take_growth(files, folder, names.upload_log, pass_on, work);

    // From the last look at the log to the first rename only these few calls.
    announce(k_rotation_close);
    files.close_upload_log();
    files.close_work_file();

    if (!names.old_backup.empty()) {
      announce(k_rotation_delete);
      folder.delete_file(names.old_backup);
    }

    announce(k_rotation_first_rename);
    folder.rename(names.upload_log, names.backup_log);

    announce(k_rotation_second_rename);
    folder.rename(names.work_file, names.upload_log);

    folder.sync();
  } catch (const fault::Fault&) {
    work.put_own_mode_back();
    throw;
  }
}

}  // namespace ulpurge::log
