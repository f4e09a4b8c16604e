#include "log/run_files.h"

#include <optional>

#include "fault/fault.h"
#include "log/work_file.h"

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

void RunFiles::open_input(std::optional<InputFile>& input, std::string_view name) {
  InputFile& opened = input.emplace(block_size_);
  try {
    opened.open(folder_.open_input(name));
  } catch (...) {
    input.reset();
    throw;
  }
}

void RunFiles::open_upload_log() {
  open_input(upload_log_, k_upload_log_name);
}

void RunFiles::open_work_file() {
  Purge& purge = purge_.emplace(*upload_log_);
  try {
    std::unique_ptr<platform::File> file = folder_.open_output(k_work_file_name);
    // Where the folder's lock cannot be had, two runs could share the work file: the one that
    // comes second must not cut what the first is writing.
    if (file->lock() == platform::LockResult::held_elsewhere) {
      fault::raise_fault(fault::k_fault_file_in_use);
    }
    file->truncate();
    purge.write_to(*file);
    work_file_ = std::move(file);
  } catch (...) {
    purge_.reset();
    throw;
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
  if (work_mode_) work_mode_->put_own_mode_back();
  try {
    close_work_file();
    close_upload_log();
  } catch (const fault::Fault&) {
  }
}

}  // namespace ulpurge::log
