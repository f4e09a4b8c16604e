#include "log/run_files.h"

#include <cstdint>
#include <optional>

#include "fault/fault.h"

namespace ulpurge::log {
namespace {

// Opens of the work file before a run gives up on finding it still under its name.
constexpr int k_work_file_attempts = 8;
constexpr std::uint32_t k_work_file_mode = 0600;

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
  return find_carry(*backup, upload_log);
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
    std::unique_ptr<platform::File> file = open_locked_work_file();
    // A work file left behind is made owner-only like a new one before the log's lines go
    // in: the log takes its own mode to the new log at the rotation, and no sooner.
    file->put_mode(k_work_file_mode);
    file->truncate();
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

std::unique_ptr<platform::File> RunFiles::open_locked_work_file() {
  for (int attempt = 1;; ++attempt) {
    std::unique_ptr<platform::File> file = folder_.open_output(k_work_file_name);
    // Where the folder's lock cannot be had, two runs could share the work file: the one that
    // comes second must not cut what the first is writing.
    const platform::LockResult lock = file->lock();
    if (lock == platform::LockResult::held_elsewhere) {
      fault::raise_refusal(fault::k_fault_file_in_use, fault::Act::open, k_work_file_name,
                           fault::Refusal::in_use);
    }
    // A lock taken once the other run let go of the file may be on what is the upload log by
    // now: only the file that still has the work file's name is this run's to cut.
    if (lock != platform::LockResult::taken || still_named_work_file(*file)) return file;
    if (attempt == k_work_file_attempts) {
      fault::raise_refusal(fault::k_fault_file_in_use, fault::Act::open, k_work_file_name,
                           fault::Refusal::changed);
    }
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
  try {
    close_work_file();
    close_upload_log();
  } catch (const fault::Fault&) {
  }
}

}  // namespace ulpurge::log
