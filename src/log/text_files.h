#pragma once
// The board's text-line files, by file number: 1 the upload log (input), 2 the work file
// (output), 3 the backup log (input), opened in the board's folder. A line ends at CR, with
// one LF right after it taken along, or at a lone LF; the data ends at the physical end or the
// first ^Z. Every failure raises a fault.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "log/input_file.h"
#include "log/output_file.h"
#include "log/work_file.h"
#include "platform/folder.h"

namespace ulpurge::log {

inline constexpr int k_upload_log = 1;
inline constexpr int k_work_file = 2;
inline constexpr int k_backup_log = 3;

inline constexpr std::string_view k_upload_log_name = "UPLOADLG.DEF";
inline constexpr std::string_view k_backup_log_name = "UPLOADLG.BAK";
inline constexpr std::string_view k_work_file_name = "TEMPUP.$$D";

// Input is read in blocks of this many bytes; the size never changes what is read.
inline constexpr std::size_t k_read_block_size = 256 * 1024;

class TextFiles {
 public:
  // `block_size` other than the real one is for tests that put line ends on block boundaries;
  // it is at least 1.
  explicit TextFiles(platform::Folder& folder, std::size_t block_size = k_read_block_size);
  // Runs no close: the end sequence does, by close_all. Files still open are let go without
  // handing buffered output to the system; a write already handed on is finished first.
  ~TextFiles();
  TextFiles(const TextFiles&) = delete;
  TextFiles& operator=(const TextFiles&) = delete;

  void open_input(std::string_view name, int number);
  // Opens in the safe form (platform::Folder::open_output), locks it and cuts it to nothing;
  // a file that another run holds locked is left as it is (70).
  void open_output(std::string_view name, int number);
  bool is_open(int number) const;
  bool at_end(int number);
  // The next line without its line end; valid until the next operation on any file.
  std::string_view read_line(int number);
  // For a file that may still grow (InputFile::next_line, take_held_line): the next whole
  // line, or nothing for now, holding back a line that the physical end cuts; and the line
  // held back, taken as the last one.
  std::optional<std::string_view> next_line(int number);
  std::optional<std::string_view> take_held_line(int number);
  bool has_held_line(int number);
  // How the line just read is to be written back.
  LineEnd line_end(int number);
  // How far an input file has been read, and whether its data ended at a ^Z.
  std::int64_t read_through(int number);
  bool ended_at_marker(int number);
  void write_line(int number, std::string_view text, LineEnd end = LineEnd::cr_lf);
  void close(int number);

  // The file's recorded length; the reading position does not move.
  std::int64_t size(int number);
  // Which file of the file system the open file is.
  platform::FileIdentity identity(int number);
  // Hands buffered output of an output file to the system. An input file has none.
  void flush(int number);
  // Output file `number` as the work file that takes the mode of file `model`; both must be
  // open (52).
  WorkFile work_file(int number, int model);

  // The end sequence: puts back the own mode of a work file whose rotation has not finished
  // (the end sequence's exit unwinds nothing), then closes every open file, the most recently
  // opened first. A failing close leaves the remaining files to the system; nothing is raised.
  void close_all() noexcept;

  // The fast lane of a pass that copies whole lines. unread_block gives the unread data of an
  // input file's current block, stopping at a ^Z; it is empty when the block is used up (the
  // next at_end or read_line reads on) and valid until the next read of that file. consume
  // marks its first `count` bytes as read; the caller must have consumed whole lines with
  // their line ends, so that the next read starts a line.
  std::string_view unread_block(int number);
  void consume(int number, std::size_t count);
  // Appends `bytes` to an output file as they stand: whole lines, each with its CR LF. Bytes
  // that lie in an input file's read block are not copied; they are handed to the system
  // before that block is read over or released.
  void write_raw(int number, std::string_view bytes);

 private:
  friend class WorkFile;

  // One open file: exactly one of the two is set.
  struct Slot {
    std::unique_ptr<InputFile> input;
    std::unique_ptr<OutputFile> output;
    bool open() const { return input || output; }
  };

  Slot& open_slot(int number);
  InputFile& input_file(int number);
  OutputFile& output_file(int number);
  platform::File& system_file(int number);
  void reserve(int number);
  void add_open(int number);
  // Output that lies in the read blocks of an input file is handed on: before a read, written
  // behind (the block about to be read over is free when this returns); before a close, until
  // written.
  void release_borrowed(int input_number, bool until_written);

  platform::Folder& folder_;
  std::size_t block_size_;
  // Indexed by file number; slot 0 is unused.
  std::array<Slot, 4> slots_;
  // Open file numbers, oldest first.
  std::array<int, 3> open_order_{};
  std::size_t open_count_ = 0;
  // The work file's mode guard while a rotation runs (WorkFile registers itself).
  WorkFile* work_guard_ = nullptr;
};

}  // namespace ulpurge::log
