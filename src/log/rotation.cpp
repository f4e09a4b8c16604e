#include "log/rotation.h"

#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "log/name_matcher.h"
#include "log/purge.h"
#include "log/rotated_file.h"
#include "log/rotation_names.h"

namespace ulpurge::log {
namespace {

// Bytes the old log is copied in at a time, where the file system cannot exchange names.
constexpr std::size_t k_copy_block = 64 * 1024;
// Last looks before the exchange that may find the board halfway through a line again.
constexpr int k_last_looks = 8;

// Another program cut the log, or put another file in its place: rotating now would make a
// file that nobody purged the log, or lose what it holds.
void check_still_the_log(InputFile& upload_log, platform::Folder& folder, std::string_view name,
                         const platform::FileIdentity& log) {
  const auto named = folder.identity_of(name);
  if (!named || *named != log || upload_log.file().size() < upload_log.read_through()) {
    fault::raise_refusal(fault::k_fault_file_in_use, fault::Act::rotate, name,
                         fault::Refusal::changed);
  }
}

// Whether the log holds nothing unread for now and ends at a line end: a board that writes
// whole lines is between two of them.
bool at_line_end(InputFile& upload_log) {
  if (upload_log.holds_line()) return false;
  return upload_log.ended_at_marker() || upload_log.file().size() <= upload_log.read_through();
}

// A board that never went quiet is looked at again, a short pause apart, until its log ends at
// a line end and has not grown since the look before, and what it wrote meanwhile is purged
// on; the exchange follows at once. Bounded: a board that is never between two lines is taken
// as it stands, and the rest of its line reaches the old log. Returns whether anything was
// purged on (the work file is then synced after the exchange: a sync here would take longer
// than a busy board's pause between two lines).
bool settle(InputFile& upload_log, RunFiles& files, const PassOn& pass_on,
            const std::function<void()>& pause) {
  if (!pause) return false;
  bool passed = false;
  bool still = false;
  for (int look = 0; look < k_settle_looks; ++look) {
    if (!upload_log.ended_at_marker() && upload_log.file().size() > upload_log.read_through()) {
      files.purge().pass(pass_on.target, pass_on.report_found, pass_on.between_blocks);
      passed = true;
      still = false;
    } else if (!upload_log.holds_line()) {
      if (still) break;
      still = true;
    }
    pause();
  }
  return passed;
}

// The board may append uploads at any time, and a line it logs after the pass has read the end
// would reach the old log only. So the log is looked at again just before the exchange: while
// it grows, the pass goes on from where it stopped and the work file is synced again; a log
// that grew is given a short quiet spell, and a line it ends in the middle of a little time,
// so that the board is not caught halfway through a line. A log that did not grow while the
// run read it is not waited for, unless it ends in an unfinished line: that is given
// k_quiet_ticks to grow, then it is the log's last line. One that grew may end in a line the
// board is still writing, which is never taken as a last line. Returns
// whether lines were purged on after the work file's last sync.
bool purge_growth(RunFiles& files, platform::Folder& folder, std::string_view name,
                  const PassOn& pass_on, RotatedFile& work, const Handover& handover) {
  InputFile& upload_log = *files.upload_log();
  const platform::FileIdentity log = upload_log.file().identity();
  const std::function<void()>& wait = handover.wait_for_tick;
  bool grew_in_run = upload_log.file().size() > files.upload_log_size_at_open();
  // A last line without its line end may be one the board is writing in two parts right now:
  // it is given a short spell to grow before it counts as the log's last line.
  for (int tick = 0; wait && !grew_in_run && upload_log.holds_line() && tick < k_quiet_ticks;
       ++tick) {
    wait();
    grew_in_run = upload_log.file().size() > files.upload_log_size_at_open();
  }
  bool grew = false;
  int rounds = 0;
  int quiet = 0;
  int ticks = 0;
  for (;;) {
    check_still_the_log(upload_log, folder, name, log);
    // Nothing after a ^Z is read, so a log that ended at one takes nothing more.
    const bool grown =
        !upload_log.ended_at_marker() && upload_log.file().size() > upload_log.read_through();
    if (grown && rounds < k_growth_rounds) {
      files.purge().pass(pass_on.target, pass_on.report_found, pass_on.between_blocks);
      work.sync();
      grew = true;
      quiet = 0;
      ++rounds;
      continue;
    }
    if (grown) break;
    const bool held = upload_log.holds_line();
    if (!grew && !(held && grew_in_run)) break;
    if (quiet >= k_quiet_ticks && !held) break;
    if (!wait || ticks == k_growth_wait_ticks) break;
    wait();
    ++ticks;
    ++quiet;
  }
  if (!grew && !grew_in_run) {
    if (upload_log.holds_line()) {
      files.purge().last_line(pass_on.target, pass_on.report_found);
      work.sync();
    }
    return false;
  }
  return settle(upload_log, files, pass_on, handover.pause);
}

// Lines that reached the old log after the last look, read through its open descriptor.
struct LateLines {
  std::string kept;  // the kept ones, with their line ends, in order
  int kept_count = 0;
  int found = 0;  // the target's, left out
};

void read_late_lines(InputFile& old_log, const NameMatcher& matcher, LateLines& late) {
  while (const std::optional<ScannedLine> line = old_log.scan_line(matcher)) {
    if (line->found) {
      ++late.found;
      continue;
    }
    late.kept.append(line->text);
    late.kept.append(line_end_bytes(line->end));
    ++late.kept_count;
  }
}

// Signals held while the names change hands, let go on every way out.
class HeldSignals {
 public:
  explicit HeldSignals(const Handover& handover) : handover_(handover) {
    if (handover_.hold_signals) handover_.hold_signals();
  }
  ~HeldSignals() {
    if (handover_.release_signals) handover_.release_signals();
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  const Handover& handover_;
};

// The part of the rotation after the new log has the log's name: nothing is raised from here
// on, for nothing can be undone; the first failure is kept in the result. Nothing of the
// caller's is called either: what there is to report goes into the result.
class AfterCommit {
 public:
  AfterCommit(RunFiles& files, platform::Folder& folder, const PassOn& pass_on,
              const RotationNames& names, RotatedFile& work, RotationResult& result)
      : files_(files),
        folder_(folder),
        names_(names),
        work_(work),
        result_(result),
        matcher_(files.purge().matcher_for(pass_on.target)) {}

  // Runs `part` as step `step` on `file`, keeping its failure.
  template <typename Part>
  void attempt(RotationStep step, const std::string& file, Part part) {
    try {
      part();
    } catch (const fault::Fault& fault) {
      if (!result_.failure) result_.failure = RotationFailure{step, file, fault};
    } catch (const std::bad_alloc&) {
      if (!result_.failure) {
        result_.failure =
            RotationFailure{step, file, fault::Fault{fault::k_fault_out_of_memory, 0}};
      }
    }
  }

  // What reached the old log since the last look, read through its descriptor while signals
  // are held; nothing is written yet.
  void read_late() {
    attempt(RotationStep::late, names_.upload_log,
            [&] { read_late_lines(*files_.upload_log(), matcher_, late_); });
  }

  // The late lines appended to the new log, once signals are let in. An unfinished last line
  // is waited for first, at most `most_waits` times and only while the new log is as the run
  // left it (after that nothing could join it any more). Then the new log must stay exactly as
  // the run left it for `spell` waits, right up to the one write; else the late lines stay in
  // the backup log, where they are already.
  void late_lines(const std::function<void()>& wait, int most_waits, int spell) {
    InputFile& old_log = *files_.upload_log();
    read_late();
    attempt(RotationStep::late, names_.upload_log, [&] {
      for (int i = 0; wait && i < most_waits && old_log.holds_line() && work_.unchanged(); ++i) {
        wait();
        read_late_lines(old_log, matcher_, late_);
      }
      if (late_.kept.empty()) return;
      for (int i = 0; wait && i < spell && work_.unchanged(); ++i) wait();
      // What a board that still has the old log open wrote meanwhile follows the late lines.
      read_late_lines(old_log, matcher_, late_);
      if (!work_.unchanged()) return;
      work_.append(late_.kept);
      late_.kept.clear();
      late_.kept_count = 0;
      work_.sync();
    });
  }

  // Once the late lines are done: what stayed in the backup log only, a line left unfinished
  // included, and the target's lines among them.
  void count_late_lines() {
    result_.lines_left_in_backup += late_.kept_count;
    if (files_.upload_log()->holds_line()) ++result_.lines_left_in_backup;
    found_ += late_.found;
  }

  // Where names cannot be exchanged: the old log's bytes, read through its descriptor, into a
  // fresh file of the work file's name that then replaces the backup log.
  void copy_old_log() {
    platform::File& old_log = files_.upload_log()->file();
    attempt(RotationStep::copy, names_.work_file, [&] {
      std::unique_ptr<platform::File> copy = folder_.open_output(names_.work_file);
      // Where the folder cannot be locked, another run must not cut the copy meanwhile.
      if (copy->lock() == platform::LockResult::held_elsewhere) {
        fault::raise_fault(fault::k_fault_file_in_use);
      }
      copy->truncate();
      RotatedFile guarded(*copy, old_log, folder_);
      std::vector<char> block(k_copy_block);
      for (std::int64_t at = 0;;) {
        const std::size_t got = old_log.read(at, block);
        if (got == 0) break;
        const platform::Piece piece{block.data(), got};
        copy->write({&piece, 1});
        at += static_cast<std::int64_t>(got);
      }
      guarded.adopt_log_mode();
      guarded.sync();
      copy->close();
      folder_.replace(names_.work_file, names_.backup_log);
      guarded.commit();
      folder_.sync();
    });
  }

  // Both are closed, whatever the first close gives: the old log, under the backup's name
  // now, and the new log.
  void close() {
    attempt(RotationStep::close, names_.backup_log, [&] { files_.close_upload_log(); });
    attempt(RotationStep::close, names_.upload_log, [&] { files_.close_work_file(); });
  }

  // The target's late lines, for the caller to report once it has the result.
  void count_found() { result_.late_found = found_; }

 private:
  RunFiles& files_;
  platform::Folder& folder_;
  const RotationNames& names_;
  RotatedFile& work_;
  RotationResult& result_;
  const NameMatcher& matcher_;
  LateLines late_;
  int found_ = 0;
};

// The work file, with the log's mode and synced, first takes the backup's name, replacing the
// previous backup in one step; the log is purged on while the board appends; then the backup's
// and the log's names are exchanged in one step, so that the log's name goes from the old log
// to the new one with nothing between. Where the file system cannot exchange names, the work
// file replaces the log in one rename instead (the run holds the old log open), and the old
// log's bytes are copied into a fresh file that then replaces the backup: the one place where
// data is copied. The folder is synced after each change of names.
RotationResult rotate_steps(RunFiles& files, platform::Folder& folder, const PassOn& pass_on,
                            const std::function<void(RotationStep)>& at_step,
                            const Handover& handover) {
  auto announce = [&](RotationStep step) {
    if (at_step) at_step(step);
  };

  announce(RotationStep::prepare);
  InputFile& upload_log = *files.upload_log();
  RotatedFile work(*files.work_file(), upload_log.file(), folder);
  work.adopt_log_mode();
  work.sync();

  announce(RotationStep::check);
  const std::string_view rotated[] = {k_upload_log_name, k_backup_log_name, k_work_file_name};
  const RotationNames names = check_rotation_names(
      folder.entries_matching(rotated), k_upload_log_name, k_backup_log_name, k_work_file_name);
  // The log must still be the one the pass read, and the work file this run's: the file it
  // opened, holding exactly what it wrote.
  check_still_the_log(upload_log, folder, names.upload_log, upload_log.file().identity());
  work.check_own(folder.identity_of(names.work_file));

  RotationResult result;
  result.backup_log = names.backup_log;

  // The log keeps its name meanwhile; the previous backup goes in the same step, by the name
  // it has (the backup's spelling follows the log's once the exchange is made).
  const std::string& backup_slot = names.old_backup.empty() ? names.backup_log : names.old_backup;
  announce(RotationStep::backup);
  folder.replace(names.work_file, backup_slot);
  folder.sync();

  announce(RotationStep::growth);
  bool unsynced = purge_growth(files, folder, names.upload_log, pass_on, work, handover);

  AfterCommit after(files, folder, pass_on, names, work, result);
  announce(RotationStep::exchange);
  bool exchanged = false;
  {
    // The last look comes with signals held, right before the exchange: a board that wrote
    // since is given its pause again, with signals let in.
    std::optional<HeldSignals> held;
    for (int look = 0;; ++look) {
      held.emplace(handover);
      if (!handover.pause || look == k_last_looks || at_line_end(upload_log)) break;
      held.reset();
      unsynced = settle(upload_log, files, pass_on, handover.pause) || unsynced;
    }
    exchanged = folder.exchange(backup_slot, names.upload_log);
    if (!exchanged) {
      // The work file, under the backup's name, replaces the log in one step; the run holds
      // the old log open and copies it into the backup after the late lines.
      folder.replace(backup_slot, names.upload_log);
    }
    work.commit();
    // What reached the old log since the last look is read at once; it goes into the new log
    // once signals are let in.
    after.read_late();
    after.attempt(RotationStep::exchange, names.upload_log, [&] {
      if (unsynced) work.sync();
      if (exchanged && backup_slot != names.backup_log) {
        folder.rename(backup_slot, names.backup_log);
      }
      folder.sync();
    });
    if (!exchanged) after.copy_old_log();
  }
  // With signals let in: the old log looked at once more for what a board that had it open
  // wrote since, a line it is still writing waited for, and the late lines appended.
  if (handover.pause) {
    after.late_lines(handover.pause, k_late_line_pauses, k_append_spell_pauses);
  } else {
    after.late_lines(handover.wait_for_tick, k_late_line_ticks, k_append_spell_ticks);
  }
  after.count_late_lines();
  after.count_found();
  after.close();
  return result;
}

}  // namespace

RotationResult rotate(RunFiles& files, platform::Folder& folder, const PassOn& pass_on,
                      const std::function<void(RotationStep)>& at_step, const Handover& handover) {
  try {
    return rotate_steps(files, folder, pass_on, at_step, handover);
  } catch (const std::bad_alloc&) {
    fault::raise_fault(fault::k_fault_out_of_memory);
  }
}

}  // namespace ulpurge::log
