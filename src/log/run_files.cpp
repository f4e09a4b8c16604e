#include "log/run_files.h"

#include <cstdint>
#include <new>
#include <optional>

#include "fault/fault.h"

namespace ulpurge::log {
namespace {

// Closes `file`, after `before` when given; the fault of a refused close outranks the one that
// `before` raised.
template <typename Before>
void close_after(platform::File& file, Before before) {
  std::optional<fault::Fault> earlier;
  try {
    before();
  } catch (const fault::Fault& raised) {
    earlier = raised;
  }
  file.close();
  if (earlier) throw *earlier;
}

}  // namespace

RunFiles::RunFiles(platform::Folder& folder, std::size_t block_size)
    : folder_(folder), block_size_(block_size < 1 ? 1 : block_size) {}

RunFiles::~RunFiles() = default;

std::size_t RunFiles::memory_needed(std::size_t block_size) {
  return InputFile::memory_needed(block_size) + Purge::memory_needed();
}

Carry RunFiles::carry_from_backup(platform::File& upload_log) {
  std::unique_ptr<platform::File> backup;
  try {
    backup = folder_.open_input(k_backup_log_name);
  } catch (const fault::Fault&) {
    // No backup log that could be read: nothing was left there for this run.
    return {};
  }
  // Where the file system keeps no notes, the record file holds the backup's record.
  return find_carry(*backup, upload_log, kept_record(folder_, *backup));
}

// Opens the upload log and, first of all, looks at what the backup log's record says: lines
// a run cut after the log changed hands, or a board that still had the old log open, left
// there go into the log as this run reads it, in their place.
void RunFiles::open_upload_log() {
  InputFile& opened = upload_log_.emplace(block_size_);
  try {
    std::unique_ptr<platform::File> log = folder_.open_input(k_upload_log_name);
    carry_ = carry_from_backup(*log);
    if (carry_.count > 0) log = spliced_log(std::move(log), carry_.at, carry_.lines);
    opened.open(std::move(log));
  } catch (...) {
    upload_log_.reset();
    throw;
  }
  upload_log_size_at_open_ = upload_log_->file().size();
}

void RunFiles::open_work_file() {
  Purge& purge = purge_.emplace(*upload_log_);
  try {
    // A new file that only this run has opened, owner-only until the rotation gives it the
    // log's mode: whoever planted a file of that name and holds it open never sees a kept
    // line, nor writes into the new log through it.
    std::unique_ptr<platform::File> file = folder_.open_output(k_work_file_name);
    // Where the folder's lock cannot be had, two runs could share the work file: the lock
    // keeps the next one from removing it while this run writes it.
    if (file->lock() == platform::LockResult::held_elsewhere) {
      fault::raise_refusal(fault::k_fault_file_in_use, fault::Act::open, k_work_file_name,
                           fault::Refusal::in_use);
    }
    purge.write_to(*file);
    work_file_ = std::move(file);
  } catch (...) {
    purge_.reset();
    throw;
  }
}

bool RunFiles::still_named_work_file(platform::File& file) {
  const std::string_view names[] = {k_work_file_name};
  const platform::FileIdentity opened = file.identity();
  for (const platform::ListedEntry& entry : folder_.entries_matching(names)) {
    if (folder_.identity_of(entry.name) == opened) return true;
  }
  return false;
}

void RunFiles::empty_work_file_after_full_disk() noexcept {
  if (!work_file_ || !purge_ || !purge_->met_full_disk()) return;
  try {
    // Only while it is still the work file: once the rotation gave it another name, it holds
    // the purged lines that the rotation's ending speaks of.
    if (still_named_work_file(*work_file_)) work_file_->truncate();
  } catch (const fault::Fault&) {
    // The end sequence goes on: the close says what the disk still refuses.
  } catch (const std::bad_alloc&) {
    // As above: the folder could not be listed.
  }
}

void RunFiles::close_upload_log() {
  if (!upload_log_) return;
  // Writes that take bytes from its blocks are done before the blocks go.
  InputFile log = std::move(*upload_log_);
  upload_log_.reset();
  close_after(log.file(), [this] {
    if (purge_) purge_->write_out();
  });
}

void RunFiles::close_work_file() {
  if (!work_file_) return;
  // The file is closed from here on, whatever follows.
  const std::unique_ptr<platform::File> file = std::move(work_file_);
  close_after(*file, [this] {
    Purge& purge = *purge_;
    try {
      purge.write_out();
    } catch (...) {
      purge_.reset();
      throw;
    }
    purge_.reset();
  });
}

void RunFiles::close_all() noexcept {
  // A full disk is not left full of kept lines that no run will use: the board must be able
  // to log its next upload. The work file keeps its name.
  empty_work_file_after_full_disk();
  try {
    close_work_file();
    close_upload_log();
  } catch (const fault::Fault&) {
  }
}

}  // namespace ulpurge::log
