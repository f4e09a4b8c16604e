#include "log/rotation.h"

#include <new>
#include <utility>

#include "fault/fault.h"
#include "log/name_matcher.h"
#include "log/purge.h"
#include "log/rotation_names.h"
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
// would go into the backup log only. So the log is looked at once more before it changes
// hands: while it has grown, the pass goes on from where it stopped and the work file is
// synced again, which keeps what is left for the late lines short.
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
}

// What reached the old log after the last look, read through its open descriptor once the
// board can no longer open it by name, and appended to the new log by the same rules. A line
// still unfinished there is waited for a little, for the board may be writing it in two
// parts; then it is taken as it stands. Gives the number of lines left out, which are reported
// later: nothing is shown while the log changes hands.
int take_late_lines(InputFile& old_log, WorkFile& work, std::string_view target,
                    const std::function<void()>& wait_for_tick) {
  const NameMatcher matcher(target);
  int found = 0;
  auto take = [&](std::string_view line, LineEnd end) {
    if (matcher.matches(line)) {
      ++found;
    } else {
      work.append_line(line, end);
    }
  };
  auto take_lines_so_far = [&] {
    while (const auto line = old_log.next_line()) take(*line, old_log.line_end());
  };
  work.start_appending();
  take_lines_so_far();
  for (int tick = 0; wait_for_tick && tick < k_late_line_ticks && old_log.has_held_line(); ++tick) {
    wait_for_tick();
    take_lines_so_far();
  }
  if (const auto line = old_log.take_held_line()) take(*line, LineEnd::cr_lf);
  work.sync();
  return found;
}

// Signals held from the moment the log leaves its name to the last rename, let go on every way
// out.
class HeldSignals {
 public:
  explicit HeldSignals(const Handover& handover) : handover_(handover) {
    if (handover_.hold_signals) handover_.hold_signals();
  }
  ~HeldSignals() { release(); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  void release() noexcept {
    if (std::exchange(held_, false) && handover_.release_signals) handover_.release_signals();
  }

 private:
  const Handover& handover_;
  bool held_ = true;
};

// While the rotation runs, the end sequence, whose exit unwinds nothing, puts the work file's
// own mode back through the files.
class GuardedMode {
 public:
  GuardedMode(RunFiles& files, WorkFile& work) : files_(files) { files_.guard_work_mode(&work); }
  ~GuardedMode() { files_.guard_work_mode(nullptr); }
  GuardedMode(const GuardedMode&) = delete;
  GuardedMode& operator=(const GuardedMode&) = delete;

 private:
  RunFiles& files_;
};

void rotate_steps(RunFiles& files, platform::Folder& folder, const PassOn& pass_on,
                  const std::function<void(int substep)>& at_step, const Handover& handover) {
  auto announce = [&](int substep) {
    if (at_step) at_step(substep);
  };

  announce(k_rotation_prepare);
  InputFile& upload_log = *files.upload_log();
  WorkFile work(*files.work_file(), upload_log.file(), folder);
  const GuardedMode guarded(files, work);
  work.take_mode();
  work.sync();

  announce(k_rotation_check);
  const std::string_view rotated[] = {k_upload_log_name, k_backup_log_name, k_work_file_name};
  const RotationNames names = check_rotation_names(
      folder.entries_matching(rotated), k_upload_log_name, k_backup_log_name, k_work_file_name);

  // The previous backup log goes only for a log that is still the one the pass read, and a
  // work file that is still this run's: the file it opened, holding exactly what it wrote.
  check_still_the_log(upload_log, folder, names.upload_log, upload_log.file().identity());
  work.check_own(folder.identity_of(names.work_file));
  if (!names.old_backup.empty()) {
    announce(k_rotation_delete);
    folder.delete_file(names.old_backup);
  }

  announce(k_rotation_growth);
  take_growth(files, folder, names.upload_log, pass_on, work);

  HeldSignals held(handover);
  announce(k_rotation_exchange);
  const bool exchanged = folder.exchange(names.work_file, names.upload_log);
  if (exchanged) {
    work.commit();
  } else {
    folder.rename(names.upload_log, names.backup_log);
  }
  work.protect_model();

  announce(k_rotation_late);
  const int late_found = take_late_lines(upload_log, work, pass_on.target, handover.wait_for_tick);

  announce(k_rotation_backup);
  if (exchanged) {
    // The old log has the work file's name now.
    folder.rename(names.work_file, names.backup_log);
  } else {
    folder.rename(names.work_file, names.upload_log);
    work.commit();
  }
  work.release_model();
  held.release();

  folder.sync();
  if (pass_on.report_found) {
    for (int i = 0; i < late_found; ++i) pass_on.report_found();
  }

  announce(k_rotation_close);
  files.close_upload_log();
  files.close_work_file();
}

}  // namespace

void rotate(RunFiles& files, platform::Folder& folder, const PassOn& pass_on,
            const std::function<void(int substep)>& at_step, const Handover& handover) {
  try {
    rotate_steps(files, folder, pass_on, at_step, handover);
  } catch (const std::bad_alloc&) {
    fault::raise_fault(fault::k_fault_out_of_memory);
  }
}

}  // namespace ulpurge::log
