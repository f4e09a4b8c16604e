#pragma once
// The board's files as the run holds them: the upload log, open for input, and the work file, open
// for output with the purge that writes it, all in the board's folder. Each is open or not; what a
// file offers is there only while it is open. Every failure raises a fault.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "log/input_file.h"
#include "log/purge.h"
#include "log/rotation_record.h"
#include "platform/folder.h"

namespace ulpurge::log {

inline constexpr std::string_view k_upload_log_name = "UPLOADLG.DEF";
inline constexpr std::string_view k_backup_log_name = "UPLOADLG.BAK";
inline constexpr std::string_view k_work_file_name = "TEMPUP.$$D";
// The copy of the old log that becomes the backup log where the rotation copies it.
inline constexpr std::string_view k_copy_name = "TEMPUP.$$C";

// Input is read in blocks of this many bytes; the size never changes what is read.
inline constexpr std::size_t k_read_block_size = 256 * 1024;

class RunFiles {
 public:
  // `block_size` other than the real one is for tests that put line ends on block boundaries;
  // it is at least 1.
  explicit RunFiles(platform::Folder& folder, std::size_t block_size = k_read_block_size);
  // Runs no close: the end sequence does, by close_all. Files still open are let go without
  // writing what is gathered; a write already handed on is finished first.
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // The most memory the files take at a time: the upload log open for input, the work file
  // with its purge. The change check only takes the backup log's size, which reserves nothing.
  static std::size_t memory_needed(std::size_t block_size = k_read_block_size);

  // Each open reserves the file's buffers (7 when they cannot be had) and reads an input
  // file's first block. The work file is made anew in the safe form
  // (platform::Folder::open_output: a work file left behind is removed first, one that another
  // run holds locked is left as it is, 70), locked, and purged into from the upload log, which
  // must be open.
  void open_upload_log();
  void open_work_file();

  // The open files; null when closed.
  InputFile* upload_log() { return upload_log_ ? &*upload_log_ : nullptr; }
  platform::File* work_file() { return work_file_.get(); }
  // What the backup log's record gave when the upload log was opened: lines a run before this
  // one left in the backup log, which the upload log as this run reads it holds in their
  // place. Their count is 0 when there are none.
  const Carry& carry() const { return carry_; }
  // The upload log's length when it was opened: a log that is longer now grew during the run.
  std::int64_t upload_log_size_at_open() const { return upload_log_size_at_open_; }
  // The purge of the upload log into the work file, while the work file is open.
  Purge& purge() { return *purge_; }

  // Closing a file that is not open does nothing. The work file's purge writes out what it has
  // gathered first; a refused close outranks a refused write before it.
  void close_upload_log();
  void close_work_file();

  // The end sequence: closes every open file, the most recently opened first. A failing
  // close leaves the remaining files to the system; nothing is raised. A work file that met a
  // full disk and still has its name is emptied first.
  void close_all() noexcept;

 private:
  Carry carry_from_backup(platform::File& upload_log);
  bool still_named_work_file(platform::File& file);
  void empty_work_file_after_full_disk() noexcept;

  platform::Folder& folder_;
  std::size_t block_size_;
  std::optional<InputFile> upload_log_;
  std::int64_t upload_log_size_at_open_ = 0;
  Carry carry_;
  std::unique_ptr<platform::File> work_file_;
  // Declared last: it is done with the upload log's blocks and the work file before they go.
  std::optional<Purge> purge_;
};

}  // namespace ulpurge::log
