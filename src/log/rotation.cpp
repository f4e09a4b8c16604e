#include "log/rotation.h"

#include <new>
#include <optional>
#include <span>
#include <string_view>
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

// Whether a wait for the last line of `file`, `ticks` ticks long so far, is over: the file
// has been still for k_still_seconds (it is a last line then), or the wait took its most;
// where the file system does not say when the file changed, `fallback` ticks are waited.
bool line_wait_over(platform::File& file, int ticks, int fallback) {
  const std::optional<double> age = file.seconds_since_change();
  if (!age) return ticks >= fallback;
  return *age >= k_still_seconds || ticks >= k_line_wait_ticks;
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
// that grew is given a short quiet spell, and a line it ends in the middle is waited for
// while the log keeps changing (line_wait_over), so that the board is not caught halfway
// through a line. A log that did not grow while the run read it is not waited for, unless it
// ends in an unfinished line that the board changed lately: that is waited for the same way,
// then it is the log's last line. One that grew may end in a line the board is still
// writing, which is never taken as a last line. Returns
// whether lines were purged on after the work file's last sync.
bool purge_growth(RunFiles& files, platform::Folder& folder, std::string_view name,
                  const PassOn& pass_on, const Handover& handover) {
  InputFile& upload_log = *files.upload_log();
  const platform::FileIdentity log = upload_log.file().identity();
  const std::function<void()>& wait = handover.wait_for_tick;
  const bool grew_in_run = upload_log.file().size() > files.upload_log_size_at_open();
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
      grew = true;
      quiet = 0;
      ++rounds;
      continue;
    }
    if (grown) break;
    const bool held = upload_log.holds_line();
    if (!grew && !(held && grew_in_run)) break;
    if (quiet >= k_quiet_ticks && !held) break;
    if (!wait) break;
    if (held ? line_wait_over(upload_log.file(), ticks, k_growth_wait_ticks)
             : ticks == k_growth_wait_ticks) {
      break;
    }
    wait();
    ++ticks;
    ++quiet;
  }
  if (!grew && !grew_in_run) {
    if (!upload_log.holds_line()) return false;
    files.purge().last_line(pass_on.target, pass_on.report_found);
    return true;
  }
  return settle(upload_log, files, pass_on, handover.pause) || grew;
}

// Before the rotation's checks: a last line without its line end, in a log that did not grow
// while the run read it, may be one the board is writing in two parts right now. It is waited
// for while the log keeps changing; if the log still did not grow, it is the log's last line
// and goes into the work file now (true), so that a work file that the rotation's checks
// leave behind holds every line the pass kept.
bool take_last_line(RunFiles& files, const PassOn& pass_on, const std::function<void()>& wait) {
  InputFile& upload_log = *files.upload_log();
  const auto grew = [&] { return upload_log.file().size() > files.upload_log_size_at_open(); };
  int tick = 0;
  for (; wait && !grew() && upload_log.holds_line() &&
         !line_wait_over(upload_log.file(), tick, k_quiet_ticks);
       ++tick) {
    wait();
  }
  // Without a clock to wait on, a line that may still be written is left to the growth
  // rounds, which look again after the work file's sync.
  if (!grew() && upload_log.holds_line() &&
      line_wait_over(upload_log.file(), tick, wait ? k_quiet_ticks : 1)) {
    files.purge().last_line(pass_on.target, pass_on.report_found);
    return true;
  }
  return false;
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

// Where the whole lines taken from the old log end: the lines before are in the new log.
std::int64_t taken_through(InputFile& old_log) {
  return old_log.holds_line() ? old_log.line_start() : old_log.read_through();
}

// The record for the next run: the lines of the file that becomes the backup log from `from`
// on belong in the new log at `log_at`.
RotationRecord record_for(platform::File& backup_bytes, platform::FileIdentity new_log,
                          std::int64_t log_at, std::int64_t from, std::string_view target,
                          bool finished) {
  return {
      new_log, log_at, from, -1, check_before(backup_bytes, from), finished, std::string(target)};
}

// The part of the rotation after the new log has the log's name: nothing is raised from here
// on, for nothing can be undone; the first failure is kept in the result. Nothing of the
// caller's is called either: what there is to report goes into the result.
class AfterCommit {
 public:
  AfterCommit(RunFiles& files, platform::Folder& folder, const PassOn& pass_on,
              const RotationNames& names, std::span<const std::string_view> backup_names,
              RotatedFile& work, RotationResult& result)
      : files_(files),
        folder_(folder),
        backup_names_(backup_names),
        pass_on_(pass_on),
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

  // What reached the old log since the last look, read through its descriptor; nothing is
  // written yet.
  void read_late() {
    attempt(RotationStep::late, names_.backup_log, [&] { read_more(); });
  }

  // The lines that reached the old log since the last read. A read that fails leaves the
  // file's scan where it cannot go on from: the lines of that read are dropped and nothing
  // more is read, so that what goes in is whole and goes in once; the rest stays in the
  // backup log past the recorded point, for the next run.
  void read_more() {
    if (failed_) return;
    InputFile& old_log = *files_.upload_log();
    const std::size_t kept = late_.kept.size();
    const int kept_count = late_.kept_count;
    const int found = late_.found;
    try {
      read_late_lines(old_log, matcher_, late_);
    } catch (...) {
      late_.kept.resize(kept);
      late_.kept_count = kept_count;
      late_.found = found;
      failed_ = true;
      throw;
    }
  }

  // An unfinished last line is waited for first, while the old log keeps changing
  // (line_wait_over, `most_waits` waits where the file system does not say) and only while
  // the new log is as the run left it (after that nothing could join it any more). Then the
  // new log must stay exactly as the run left it for `spell` waits, right up to the one write;
  // else the late lines stay in the backup log, where they are already, and the record left
  // with it tells the next run to put them in. `backup`, when given, is the copy that is the
  // backup log where names cannot be exchanged: what reached the old log goes there first,
  // before the waits and again after them.
  void late_lines(const std::function<void()>& wait, int most_waits, int spell,
                  platform::File* backup) {
    InputFile& old_log = *files_.upload_log();
    read_late();
    // Without the exchange the old log has no name any more: what reached it since the copy
    // goes into the backup at once, and again after each wait, so that a run cut from here on
    // leaves under a name all but what reached it since the last wait.
    const auto keep_named = [&](bool last = false) {
      if (backup) copy_rest(*backup, last);
    };
    keep_named();
    attempt(RotationStep::late, names_.backup_log, [&] {
      for (int i = 0; wait && !failed_ && old_log.holds_line() &&
                      !line_wait_over(old_log.file(), i, most_waits) && work_.unchanged();
           ++i) {
        wait();
        keep_named();
        read_more();
      }
      // The spell is waited for in full, whatever the new log does meanwhile: a board that
      // opened the old log by its name just before it lost that name writes there within it,
      // and its line is then read and counted. Without the exchange it is waited for even
      // when nothing came late: the old log has no name any more, and such a line is found
      // by this run or by nobody.
      if (late_.kept.empty() && !backup) return;
      for (int i = 0; wait && i < spell; ++i) {
        wait();
        keep_named();
      }
      // What a board that still has the old log open wrote meanwhile follows the late lines.
      read_more();
    });
    keep_named(true);
    // What reached the old log between the last read and the copy is read too, so that the
    // lines left in the backup are exactly the ones counted.
    for (int look = 0;
         backup && !failed_ && look < k_last_looks && copied_ > files_.upload_log()->read_through();
         ++look) {
      read_late();
      keep_named(true);
    }
    attempt(RotationStep::late, names_.upload_log, [&] {
      if (late_.kept.empty() || !work_.unchanged()) return;
      // Not synced: until the disk has them, they are in the backup log past the recorded
      // point too, and the next run finds them there or in the log.
      work_.append(late_.kept);
      late_.kept.clear();
      late_.kept_count = 0;
      late_in_ = true;
    });
  }

  // Where names cannot be exchanged: the old log's bytes that reached it after the copy, into
  // the copy, which is the backup log now; synced when there were any, or `last`.
  void copy_rest(platform::File& backup, bool last) {
    attempt(RotationStep::copy, names_.backup_log, [&] {
      platform::File& old_log = files_.upload_log()->file();
      std::vector<char> block(k_copy_block);
      const std::int64_t before = copied_;
      for (;;) {
        const std::size_t got = old_log.read(copied_, block);
        if (got == 0) break;
        const platform::Piece piece{block.data(), got};
        backup.write({&piece, 1});
        copied_ += static_cast<std::int64_t>(got);
      }
      if (last || copied_ != before) backup.sync();
    });
  }

  // Where the copy of the old log that becomes the backup ends.
  void copied(std::int64_t bytes) { copied_ = bytes; }

  // The record the next run reads, marked once every late line is in: what a board writes to
  // the backup log after this is a board that holds the old log open. Kept with `backup`,
  // whose bytes up to the recorded point `bytes` holds too.
  void update_record(platform::File& backup, platform::File& bytes) {
    InputFile& old_log = *files_.upload_log();
    if (!recorded_ || failed_ || old_log.holds_line() || (late_.kept_count > 0 && !late_in_)) {
      return;
    }
    // The point stays where the run last looked before the names changed: the lines past it
    // that went into the new log are found there by the next run and not put in again, so the
    // new log's data needs no sync of its own for them.
    attempt(RotationStep::late, names_.backup_log, [&] {
      const RotationRecord record =
          record_for(bytes, work_.identity(), late_at_, late_from_, pass_on_.target, true);
      recorded_ = keep_record(folder_, backup, record, backup_names_);
    });
  }

  // The record was written: what stays in the backup log goes into the log at the next run.
  void recorded(bool done, std::int64_t from, std::int64_t log_at) {
    recorded_ = done;
    late_from_ = from;
    late_at_ = log_at;
  }

  // Once the late lines are done: what stayed in the backup log only, a line left unfinished
  // included, and the target's lines among them.
  void count_late_lines() {
    result_.lines_left_in_backup += late_.kept_count;
    if (!failed_ && files_.upload_log()->holds_line()) ++result_.lines_left_in_backup;
    result_.next_run_carries = recorded_ && result_.lines_left_in_backup > 0;
    result_.late_found = late_.found;
  }

  // All are closed, whatever the first close gives: the copy that is the backup log where
  // there is one, the old log (under the backup's name, where there is no copy) and the new
  // log.
  void close(platform::File* copy) {
    if (copy) attempt(RotationStep::close, names_.backup_log, [&] { copy->close(); });
    attempt(RotationStep::close, copy ? std::string() : names_.backup_log,
            [&] { files_.close_upload_log(); });
    attempt(RotationStep::close, names_.upload_log, [&] { files_.close_work_file(); });
  }

 private:
  RunFiles& files_;
  platform::Folder& folder_;
  std::span<const std::string_view> backup_names_;
  const PassOn& pass_on_;
  const RotationNames& names_;
  RotatedFile& work_;
  RotationResult& result_;
  const NameMatcher& matcher_;
  LateLines late_;
  bool failed_ = false;
  bool late_in_ = false;
  bool recorded_ = false;
  std::int64_t late_from_ = 0;
  std::int64_t late_at_ = 0;
  std::int64_t copied_ = 0;
};

// Whether the folder's file system exchanges names, found out without touching the board's
// logs: an empty file of the copy's name and the work file exchange their names, and back.
bool exchanges_names(platform::Folder& folder, const RotationNames& names) {
  folder.open_output(k_copy_name)->close();
  const bool exchanged = folder.exchange(k_copy_name, names.work_file);
  if (exchanged) folder.exchange(k_copy_name, names.work_file);
  folder.delete_file(k_copy_name);
  return exchanged;
}

// Where names cannot be exchanged, or the backup log holds lines the log lacks: the old log's
// bytes (the carried lines included) are copied into a fresh owner-only file first, which is
// synced and replaces the backup log; only then does the work file replace the log. So the
// old log's bytes are under a name on the disk at every instant. Raises before the work file
// replaces the log; `commit` is called once it has.
class CopyFirst {
 public:
  CopyFirst(RunFiles& files, platform::Folder& folder, const std::string& backup_slot)
      : files_(files), folder_(folder), backup_slot_(backup_slot) {}

  // The copy, made and synced under its own name, with the log's mode. Raises 61 where the
  // file system says it has no room for it, before anything is written.
  void make() {
    platform::File& old_log = files_.upload_log()->file();
    const std::int64_t size = old_log.size();
    if (const std::optional<std::int64_t> room = folder_.room(); room && *room < size) {
      fault::raise_refusal(fault::k_fault_disk_full, fault::Act::write, k_copy_name,
                           fault::Refusal::disk_full);
    }
    copy_ = folder_.open_output(k_copy_name);
    guarded_.emplace(*copy_, old_log, folder_);
    std::vector<char> block(k_copy_block);
    for (;;) {
      const std::size_t got = old_log.read(copied_, block);
      if (got == 0) break;
      const platform::Piece piece{block.data(), got};
      copy_->write({&piece, 1});
      copied_ += static_cast<std::int64_t>(got);
    }
    guarded_->adopt_log_mode();
    guarded_->sync();
  }

  // The copy takes the backup log's name, replacing the previous backup in one step.
  void replace_backup() {
    folder_.replace(k_copy_name, backup_slot_);
    folder_.sync();
  }

  // The copy is the backup log for good.
  void commit() noexcept { guarded_->commit(); }

  platform::File& copy() { return *copy_; }
  std::int64_t copied() const { return copied_; }

 private:
  RunFiles& files_;
  platform::Folder& folder_;
  const std::string& backup_slot_;
  std::unique_ptr<platform::File> copy_;
  std::optional<RotatedFile> guarded_;
  std::int64_t copied_ = 0;
};

// The work file, with the log's mode and synced, first takes the backup's name, replacing the
// previous backup in one step; the log is purged on while the board appends; a record of
// where the run stands is kept with the old log; then the backup's and the log's names are
// exchanged in one step, so that the log's name goes from the old log to the new one with
// nothing between. Where the file system cannot exchange names, or the backup log held lines
// that this run carries into the log (the backup must then be the log as it was, carried
// lines included), the copy comes first (CopyFirst). The folder is synced after each change
// of names. Signals are held from the last look until the late lines are in.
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
  // After the sync, which gives a board halfway through its last line time to finish it.
  bool unsynced = take_last_line(files, pass_on, handover.wait_for_tick);

  announce(RotationStep::check);
  const std::string_view rotated[] = {k_upload_log_name, k_backup_log_name, k_work_file_name};
  const RotationNames names = check_rotation_names(
      folder.entries_matching(rotated), k_upload_log_name, k_backup_log_name, k_work_file_name);
  // The log must still be the one the pass read, and the work file this run's: the file it
  // opened, holding exactly what it wrote.
  check_still_the_log(upload_log, folder, names.upload_log, upload_log.file().identity());
  work.check_own(folder.identity_of(names.work_file));
  // A backup that was changed after the run that left lines in it may hold lines the log
  // lacks, and which of them belong in the log no record can tell any more: it is not
  // replaced.
  if (files.carry().backup_changed) {
    fault::raise_refusal(fault::k_fault_access_error, fault::Act::replace,
                         names.old_backup.empty() ? names.backup_log : names.old_backup,
                         fault::Refusal::edited_since_record);
  }

  RotationResult result;
  result.backup_log = names.backup_log;
  const bool carrying = files.carry().count > 0;

  // The log keeps its name meanwhile; the previous backup goes in the same step, by the name
  // it has (the backup's spelling follows the log's once the exchange is made).
  const std::string& backup_slot = names.old_backup.empty() ? names.backup_log : names.old_backup;
  // The names the backup log has during the rotation and after it: where the file system keeps
  // no notes, the record file keeps the record of the file by either name.
  const std::string_view backup_names[] = {backup_slot, names.backup_log};
  if (!carrying) {
    // Where the names cannot be exchanged the old log is copied: a disk without the room for
    // that copy is found out before the first change, so that both logs stay as they were.
    if (const std::optional<std::int64_t> room = folder.room();
        room && *room < upload_log.file().size() && !exchanges_names(folder, names)) {
      fault::raise_refusal(fault::k_fault_disk_full, fault::Act::write, k_copy_name,
                           fault::Refusal::disk_full);
    }
    announce(RotationStep::backup);
    folder.replace(names.work_file, backup_slot);
    folder.sync();
    // The backup a record file spoke of is gone.
    remove_moot_records(folder, backup_names);
  }

  announce(RotationStep::growth);
  unsynced = purge_growth(files, folder, names.upload_log, pass_on, handover) || unsynced;

  AfterCommit after(files, folder, pass_on, names, backup_names, work, result);
  announce(RotationStep::exchange);
  // The last look comes with signals held, right before the exchange: a board that wrote
  // since is given its pause again, with signals let in. From the exchange on they stay held
  // until the late lines are in.
  std::optional<HeldSignals> held;
  for (int look = 0;; ++look) {
    held.emplace(handover);
    if (!handover.pause || look == k_last_looks || at_line_end(upload_log)) break;
    held.reset();
    unsynced = settle(upload_log, files, pass_on, handover.pause) || unsynced;
  }
  if (unsynced) {
    work.sync();
    unsynced = false;
  }
  bool exchanged = false;
  std::optional<CopyFirst> copy;
  // What the next run needs if this one is cut once the names have changed, kept with the file
  // that is or becomes the backup log: the old log's lines from the last look on belong in the
  // new log at its end as it is now.
  const auto record_late_lines = [&](platform::File& backup_to_be) {
    const std::int64_t from = taken_through(upload_log);
    const std::int64_t log_at = work.written();
    after.recorded(keep_record(folder, backup_to_be,
                               record_for(upload_log.file(), work.identity(), log_at, from,
                                          pass_on.target, false),
                               backup_names),
                   from, log_at);
  };
  if (!carrying) {
    record_late_lines(upload_log.file());
    exchanged = folder.exchange(backup_slot, names.upload_log);
    if (!exchanged) {
      // The work file goes back to its own name: the copy takes the backup's first.
      folder.rename(backup_slot, names.work_file);
    }
  }
  if (!exchanged) {
    announce(RotationStep::copy);
    copy.emplace(files, folder, backup_slot);
    copy->make();
    const Carry& carried = files.carry();
    if (carrying) {
      // Until the work file is the log, the copy is the only file with the carried lines:
      // it keeps the record of where they belong in the log as it stands.
      keep_record(folder, copy->copy(),
                  {upload_log.file().identity(), carried.at, carried.at,
                   carried.at + static_cast<std::int64_t>(carried.lines.size()),
                   check_before(upload_log.file(), carried.at), false, carried.target},
                  backup_names);
    } else {
      record_late_lines(copy->copy());
    }
    copy->replace_backup();
    remove_moot_records(folder, backup_names);
    folder.replace(names.work_file, names.upload_log);
    copy->commit();
  }
  work.commit();
  if (carrying) {
    // The work file is the log now, holding the carried lines: the record speaks of what
    // reaches the old log from the last look on, before any of that is read.
    record_late_lines(copy->copy());
  }
  // What reached the old log since the last look is read at once.
  after.read_late();
  if (exchanged) {
    after.attempt(RotationStep::exchange, names.upload_log, [&] {
      if (backup_slot != names.backup_log) folder.rename(backup_slot, names.backup_log);
      folder.sync();
    });
  } else {
    after.copied(copy->copied());
    after.attempt(RotationStep::copy, names.upload_log, [&] { folder.sync(); });
  }
  // The old log looked at once more for what a board that had it open wrote since, a line
  // it is still writing waited for, and the late lines appended, signals still held.
  platform::File* backup = copy ? &copy->copy() : nullptr;
  // The waits sleep to the clock's next tick: a line the board finishes within a second is
  // waited for without looking at the file thousands of times.
  if (handover.wait_for_tick) {
    after.late_lines(handover.wait_for_tick, k_late_line_ticks, k_append_spell_ticks, backup);
  } else {
    after.late_lines(handover.pause, k_late_line_pauses, k_append_spell_pauses, backup);
  }
  after.update_record(backup ? *backup : upload_log.file(), upload_log.file());
  after.count_late_lines();
  held.reset();
  after.close(backup);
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
