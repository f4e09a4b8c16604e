#pragma once
// A text-line file open for output: what is written is gathered, in its own buffer or as
// pieces borrowed from input read blocks, and handed to the folder in one gathered write.

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "log/input_file.h"
#include "platform/folder.h"

namespace ulpurge::log {

class OutputFile {
 public:
  // Reserves the output buffer (7 when it cannot be had).
  OutputFile();

  void open(std::unique_ptr<platform::File> file) { file_ = std::move(file); }
  platform::File& file() { return *file_; }

  // The line and its line end after it.
  void write_line(std::string_view text, LineEnd end = LineEnd::cr_lf);
  // Bytes as they stand, copied into the buffer.
  void write_copy(std::string_view bytes);
  // Bytes that lie in the read block of input file `source` and stay there until handed on:
  // they are not copied, and must reach the system before that block is read over.
  void write_borrowed(std::string_view bytes, int source) {
    if (bytes.empty()) return;
    if (piece_count_ == k_max_pieces) hand_over();
    add_piece(bytes.data(), bytes.size());
    borrowed_from_ |= 1U << source;
  }
  bool borrows_from(int source) const { return (borrowed_from_ & (1U << source)) != 0; }

  // Hands everything gathered to the system. A full file, and any refusal, drops what was not
  // written, so that the file holds exactly the prefix the system took.
  void hand_over() {
    if (piece_count_ > 0) write_pieces();
  }

 private:
  void write_pieces();
  void add_piece(const char* bytes, std::size_t size) {
    if (size == 0) return;
    if (piece_count_ > 0) {
      platform::Piece& last = pieces_[piece_count_ - 1];
      if (last.data + last.size == bytes) {
        last.size += size;
        return;
      }
    }
    pieces_[piece_count_++] = platform::Piece{bytes, size};
  }
  void discard();

  static constexpr std::size_t k_buffer_size = 64 * 1024;
  // A block's kept runs go out in one write, however many removed lines cut them up.
  static constexpr std::size_t k_max_pieces = platform::k_pieces_per_write;

  std::unique_ptr<platform::File> file_;
  Bytes buffer_;
  std::size_t buffer_used_ = 0;
  std::array<platform::Piece, k_max_pieces> pieces_{};
  std::size_t piece_count_ = 0;
  // Bit n set: a piece lies in the read block of file n.
  unsigned borrowed_from_ = 0;
};

}  // namespace ulpurge::log
