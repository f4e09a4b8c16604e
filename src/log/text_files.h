#pragma once
// The board's text-line files, by file number: 1 the upload log (input), 2 the work file
// (output), 3 the backup log (input). A line ends at CR, with one LF right after it taken
// along; the data ends at the physical end or the first ^Z. Every failure raises a fault.

#include <cstdint>
#include <string_view>

namespace ulpurge::log {

inline constexpr int k_upload_log = 1;
inline constexpr int k_work_file = 2;
inline constexpr int k_backup_log = 3;

inline constexpr std::string_view k_upload_log_name = "UPLOADLG.DEF";
inline constexpr std::string_view k_backup_log_name = "UPLOADLG.BAK";
inline constexpr std::string_view k_work_file_name = "TEMPUP.$$D";

inline constexpr std::size_t k_max_line = 32'750;

class TextFiles {
 public:
  TextFiles();
  ~TextFiles();  // closes nothing: the end sequence does, by close_all
  TextFiles(const TextFiles&) = delete;
  TextFiles& operator=(const TextFiles&) = delete;

  void open_input(std::string_view name, int number);
  void open_output(std::string_view name, int number);
  bool at_end(int number);
  // The next line without its line end; valid until the next operation on any file.
  std::string_view read_line(int number);
  void write_line(int number, std::string_view text);
  void close(int number);

  // The file's recorded length; the reading position does not move.
  std::int64_t size(int number);
  // Hands buffered output of an output file to the system.
  void flush(int number);
  // The open descriptor behind a number, or -1.
  int descriptor(int number) const;

  // The end sequence: closes every open file, the most recently opened first. A failing close
  // leaves the remaining files to the system; nothing is raised.
  void close_all() noexcept;
};

}  // namespace ulpurge::log
