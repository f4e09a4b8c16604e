#pragma once
// A text-line file open for output: what is written is gathered, in its own buffer or as
// pieces borrowed from input read blocks, and handed to the folder in one gathered write. The
// write is made behind the caller (platform/write_behind.h), so the next block is read and
// looked at while the system takes the last one; the file has two gatherings, one being
// written while the other fills.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "log/input_file.h"
#include "platform/folder.h"
#include "platform/write_behind.h"

namespace ulpurge::log {

// The bytes of each of the output file's two gatherings.
inline constexpr std::size_t k_output_buffer_size = 64 * 1024;

class OutputFile {
 public:
  // Reserves the output buffers (7 when they cannot be had).
  OutputFile();
  // Waits for the write in flight; what is still gathered is let go.
  ~OutputFile();

  void open(std::unique_ptr<platform::File> file);
  // The open file, once every write handed on is done (raising the fault of one that failed).
  platform::File& file();

  // The line and its line end after it.
  void write_line(std::string_view text, LineEnd end = LineEnd::cr_lf);
  // Bytes as they stand, copied into the buffer.
  void write_copy(std::string_view bytes);
  // Bytes that lie in the read block of input file `source` and stay there until handed on:
  // they are not copied, and must be written before that block is read over.
  void write_borrowed(std::string_view bytes, int source) {
    if (bytes.empty()) return;
    if (piece_count_ == k_max_pieces) send();
    add_piece(bytes.data(), bytes.size());
    borrowed_from_ |= 1U << source;
  }
  // Whether what is gathered, or the write in flight, lies in a read block of file `source`.
  bool borrows_from(int source) const {
    return ((borrowed_from_ | in_flight_from_) & (1U << source)) != 0;
  }

  // Hands everything gathered on to be written behind the caller, once the write before it is
  // done: from then on only the pieces just handed on still lie in a read block. A full file,
  // and any refusal, drops what was not written, so that the file holds exactly the prefix the
  // system took; the fault is raised here or by the next call that waits.
  void send();
  // Hands everything gathered to the system and waits until it is written.
  void hand_over();

 private:
  // One gathering: its buffer for copied bytes and its pieces.
  struct Gathering {
    Bytes buffer;
    std::array<platform::Piece, platform::k_pieces_per_write> pieces{};
  };

  void add_piece(const char* bytes, std::size_t size) {
    if (size == 0) return;
    platform::Piece* pieces = gathering().pieces.data();
    if (piece_count_ > 0) {
      platform::Piece& last = pieces[piece_count_ - 1];
      if (last.data + last.size == bytes) {
        last.size += size;
        return;
      }
    }
    pieces[piece_count_++] = platform::Piece{bytes, size};
  }
  Gathering& gathering() { return *gatherings_[current_]; }
  // Waits for the write in flight; a failure drops what is gathered too.
  void settle();
  void discard();

  // A block's kept runs go out in one write, however many removed lines cut them up.
  static constexpr std::size_t k_max_pieces = platform::k_pieces_per_write;

  std::unique_ptr<platform::File> file_;
  std::array<std::unique_ptr<Gathering>, 2> gatherings_;
  std::size_t current_ = 0;
  std::size_t buffer_used_ = 0;
  std::size_t piece_count_ = 0;
  // Bit n set: a piece gathered, or one in the write in flight, lies in a read block of file n.
  unsigned borrowed_from_ = 0;
  unsigned in_flight_from_ = 0;
  // Declared last, so that it waits for the write in flight before the buffers go.
  std::optional<platform::WriteBehind> writer_;
};

}  // namespace ulpurge::log
