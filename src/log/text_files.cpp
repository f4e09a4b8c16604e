#include "log/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "platform/dos_attributes.h"
#include "platform/dos_names.h"
#include "platform/unique_fd.h"
#include "run/fault.h"

namespace ulpurge::log {
namespace {

using run::raise_fault;
using run::raise_system_error;

constexpr char k_cr = '\r';
constexpr char k_lf = '\n';
constexpr char k_eof_marker = '\x1A';

// Output is gathered here (and in borrowed pieces of read blocks) until it is handed over.
constexpr std::size_t k_output_buffer_size = 64 * 1024;
constexpr std::size_t k_max_pieces = 64;

enum class Direction { input, output };

// The file-full conditions, which a write reports as a short count.
bool is_full(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

template <typename T>
std::unique_ptr<T[]> allocate(std::size_t count) {
  std::unique_ptr<T[]> memory(new (std::nothrow) T[count]);
  if (!memory) raise_fault(run::k_fault_out_of_memory);
  return memory;
}

// Whether `bytes` lies wholly inside [begin, begin + size).
bool lies_within(std::string_view bytes, const char* begin, std::size_t size) {
  const std::less_equal<const char*> before_or_at;
  return begin != nullptr && before_or_at(begin, bytes.data()) &&
         before_or_at(bytes.data() + bytes.size(), begin + size);
}

}  // namespace

struct TextFiles::OpenFile {
  int number = 0;
  Direction direction = Direction::input;
  platform::UniqueFd fd;

  // Input: the read block, its valid bytes (cut at a ^Z), the next unread one, and where the
  // block starts in the file. Once a ^Z has been seen nothing more is read.
  std::unique_ptr<char[]> block;
  std::size_t valid = 0;
  std::size_t next = 0;
  std::int64_t block_start = 0;
  bool marker_seen = false;
  // A line that spans blocks, or whose CR ends a block, is gathered here.
  std::unique_ptr<char[]> line;

  // Output: pieces waiting to be written, either in `buffer` or borrowed from read blocks.
  std::unique_ptr<char[]> buffer;
  std::size_t buffer_used = 0;
  std::array<iovec, k_max_pieces> pieces{};
  std::size_t piece_count = 0;
  // Bit n set: a piece lies in the read block of file n.
  unsigned borrowed_from = 0;

  void discard_output() {
    buffer_used = 0;
    piece_count = 0;
    borrowed_from = 0;
  }

  void add_piece(const char* bytes, std::size_t size) {
    if (size == 0) return;
    if (piece_count > 0) {
      iovec& last = pieces[piece_count - 1];
      if (static_cast<const char*>(last.iov_base) + last.iov_len == bytes) {
        last.iov_len += size;
        return;
      }
    }
    pieces[piece_count++] = iovec{const_cast<char*>(bytes), size};
  }

  // Writes every waiting piece. A full file, and any refusal, drops what was not written, so
  // that the file holds exactly the prefix the system took.
  void write_pieces() {
    std::size_t first = 0;
    while (first < piece_count) {
      const ssize_t written =
          ::writev(fd.get(), &pieces[first], static_cast<int>(piece_count - first));
      if (written < 0) {
        const int err = errno;
        if (err == EINTR) continue;
        discard_output();
        if (is_full(err)) raise_fault(run::k_fault_disk_full);
        raise_system_error(err, run::IoKind::write);
      }
      if (written == 0) {
        discard_output();
        raise_fault(run::k_fault_disk_full);
      }
      auto left = static_cast<std::size_t>(written);
      while (first < piece_count && left >= pieces[first].iov_len) {
        left -= pieces[first].iov_len;
        ++first;
      }
      if (left > 0) {
        pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
        pieces[first].iov_len -= left;
      }
    }
    discard_output();
  }
};

TextFiles::TextFiles() : TextFiles(k_read_block_size) {}

TextFiles::TextFiles(std::size_t block_size) : block_size_(block_size < 1 ? 1 : block_size) {}

TextFiles::~TextFiles() = default;

TextFiles::OpenFile& TextFiles::open_file(int number) const {
  if (number < 1 || number > 3 || !files_[number]) raise_fault(run::k_fault_bad_file_number);
  return *files_[number];
}

TextFiles::OpenFile& TextFiles::input_file(int number) const {
  OpenFile& file = open_file(number);
  if (file.direction != Direction::input) raise_fault(run::k_fault_bad_file_mode);
  return file;
}

TextFiles::OpenFile& TextFiles::output_file(int number) const {
  OpenFile& file = open_file(number);
  if (file.direction != Direction::output) raise_fault(run::k_fault_bad_file_mode);
  return file;
}

void TextFiles::reserve(int number) {
  if (number < 1 || number > 3) raise_fault(run::k_fault_bad_file_number);
  if (files_[number]) raise_fault(run::k_fault_file_already_open);
}

void TextFiles::add_open(int number, std::unique_ptr<OpenFile> file) {
  files_[number] = std::move(file);
  open_order_[open_count_++] = number;
}

void TextFiles::open_input(std::string_view name, int number) {
  reserve(number);
  auto file = std::make_unique<OpenFile>();
  file->number = number;
  file->direction = Direction::input;
  file->block = allocate<char>(block_size_);
  file->line = allocate<char>(k_max_line);

  // O_NONBLOCK keeps a FIFO of that name from holding the run until somebody writes to it;
  // anything but a plain file (a FIFO, a device) is refused like a locked file.
  const std::string path = platform::host_name(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) raise_system_error(errno);
  file->fd.reset(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) raise_system_error(errno);
  if (!S_ISREG(st.st_mode)) raise_fault(run::k_fault_access_error);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) raise_system_error(errno);
  // The first block is read at once, as the open of the board's system did.
  fill_block(*file);
  add_open(number, std::move(file));
}

void TextFiles::open_output(std::string_view name, int number) {
  reserve(number);
  auto file = std::make_unique<OpenFile>();
  file->number = number;
  file->direction = Direction::output;
  file->buffer = allocate<char>(k_output_buffer_size);

  // Never through a symbolic link: the work file's name is predictable, and a link there must
  // not point the truncation at another file. O_NONBLOCK keeps a FIFO of that name from
  // stalling the run; it means nothing for a regular file.
  const std::string path = platform::host_name(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                0666);
  }
  if (fd < 0) raise_system_error(errno);
  file->fd.reset(fd);

  // Root may write to any file, so a read-only work file is refused here, before anything in
  // it is cut, whether its mode or its DOS attribute says so; so is anything that is not a
  // plain file.
  struct stat st {};
  if (::fstat(fd, &st) != 0) raise_system_error(errno);
  // A second name for the same file is refused too: cutting the work file must not cut a
  // file that somebody linked there.
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || (st.st_mode & S_IWUSR) == 0 ||
      (platform::dos_attributes(path.c_str()) & platform::k_attribute_read_only) != 0) {
    raise_fault(run::k_fault_access_error);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) raise_system_error(errno);
  if (::ftruncate(fd, 0) != 0) raise_system_error(errno, run::IoKind::write);
  add_open(number, std::move(file));
}

void TextFiles::fill_block(OpenFile& file) {
  if (file.marker_seen) return;
  // Output borrowed from this block must reach the system before the block is read over.
  release_borrowed(file);
  const std::int64_t position = file.block_start + static_cast<std::int64_t>(file.valid);
  ssize_t count;
  do {
    count = ::pread(file.fd.get(), file.block.get(), block_size_, position);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    file.valid = 0;
    file.next = 0;
    raise_system_error(errno, run::IoKind::read);
  }
  file.block_start = position;
  file.valid = static_cast<std::size_t>(count);
  file.next = 0;
  // The data ends at the first ^Z: the block is cut there, and no later block is read, so
  // every later read and end test meets the end again.
  if (const void* marker = std::memchr(file.block.get(), k_eof_marker, file.valid)) {
    file.valid = static_cast<std::size_t>(static_cast<const char*>(marker) - file.block.get());
    file.marker_seen = true;
  }
}

void TextFiles::release_borrowed(const OpenFile& input) {
  for (const auto& slot : files_) {
    if (slot && slot->direction == Direction::output &&
        (slot->borrowed_from & (1U << input.number)) != 0) {
      slot->write_pieces();
    }
  }
}

bool TextFiles::at_end(int number) {
  OpenFile& file = input_file(number);
  if (file.next == file.valid) fill_block(file);
  return file.next == file.valid;
}

std::string_view TextFiles::read_line(int number) {
  OpenFile& file = input_file(number);
  std::size_t gathered = 0;
  for (;;) {
    if (file.next == file.valid) {
      fill_block(file);
      if (file.next == file.valid) {
        // The data ended before a line end: what was gathered is the last line.
        if (gathered == 0) raise_fault(run::k_fault_input_past_end);
        return {file.line.get(), gathered};
      }
    }
    const char* start = file.block.get() + file.next;
    const std::size_t available = file.valid - file.next;
    const auto* cr = static_cast<const char*>(std::memchr(start, k_cr, available));
    const std::size_t length = cr != nullptr ? static_cast<std::size_t>(cr - start) : available;
    if (gathered + length > k_max_line) raise_fault(run::k_fault_string_too_long);

    if (cr == nullptr) {
      std::memcpy(file.line.get() + gathered, start, length);
      gathered += length;
      file.next = file.valid;
      continue;
    }
    file.next += length + 1;
    if (file.next < file.valid) {
      if (file.block[file.next] == k_lf) ++file.next;
      if (gathered == 0) return {start, length};
      std::memcpy(file.line.get() + gathered, start, length);
      return {file.line.get(), gathered + length};
    }
    // The CR is the block's last byte: the LF that may go with it is in the next block, which
    // reads over this one, so the line is kept aside first.
    std::memcpy(file.line.get() + gathered, start, length);
    gathered += length;
    fill_block(file);
    if (file.next < file.valid && file.block[file.next] == k_lf) ++file.next;
    return {file.line.get(), gathered};
  }
}

void TextFiles::append_copy(OpenFile& output, std::string_view bytes) {
  if (bytes.size() > k_output_buffer_size - output.buffer_used ||
      output.piece_count == k_max_pieces) {
    output.write_pieces();
  }
  if (bytes.size() > k_output_buffer_size) {
    // Too big for the buffer: handed over as it stands.
    output.add_piece(bytes.data(), bytes.size());
    output.write_pieces();
    return;
  }
  char* place = output.buffer.get() + output.buffer_used;
  std::memcpy(place, bytes.data(), bytes.size());
  output.buffer_used += bytes.size();
  output.add_piece(place, bytes.size());
}

void TextFiles::write_line(int number, std::string_view text) {
  OpenFile& output = output_file(number);
  if (text.size() + 2 > k_output_buffer_size - output.buffer_used ||
      output.piece_count == k_max_pieces) {
    output.write_pieces();
  }
  if (text.size() + 2 > k_output_buffer_size) {
    append_copy(output, text);
    append_copy(output, "\r\n");
    return;
  }
  char* place = output.buffer.get() + output.buffer_used;
  std::memcpy(place, text.data(), text.size());
  place[text.size()] = k_cr;
  place[text.size() + 1] = k_lf;
  output.buffer_used += text.size() + 2;
  output.add_piece(place, text.size() + 2);
}

std::string_view TextFiles::unread_block(int number) {
  const OpenFile& file = input_file(number);
  return {file.block.get() + file.next, file.valid - file.next};
}

void TextFiles::consume(int number, std::size_t count) {
  OpenFile& file = input_file(number);
  file.next += std::min(count, file.valid - file.next);
}

void TextFiles::write_raw(int number, std::string_view bytes) {
  OpenFile& output = output_file(number);
  if (bytes.empty()) return;
  for (const auto& slot : files_) {
    if (slot && slot->direction == Direction::input &&
        lies_within(bytes, slot->block.get(), slot->valid)) {
      if (output.piece_count == k_max_pieces) output.write_pieces();
      output.add_piece(bytes.data(), bytes.size());
      output.borrowed_from |= 1U << slot->number;
      return;
    }
  }
  append_copy(output, bytes);
}

void TextFiles::flush(int number) {
  OpenFile& file = open_file(number);
  if (file.direction == Direction::output) file.write_pieces();
}

void TextFiles::close(int number) {
  if (number < 1 || number > 3 || !files_[number]) return;
  // The number is free from here on, whatever follows.
  std::unique_ptr<OpenFile> file = std::move(files_[number]);
  for (std::size_t i = 0; i < open_count_; ++i) {
    if (open_order_[i] == number) {
      for (std::size_t j = i + 1; j < open_count_; ++j) open_order_[j - 1] = open_order_[j];
      --open_count_;
      break;
    }
  }

  std::optional<run::Fault> write_fault;
  try {
    if (file->direction == Direction::output) {
      file->write_pieces();
    } else {
      release_borrowed(*file);
    }
  } catch (const run::Fault& fault) {
    write_fault = fault;
  }
  // A refused close outranks a refused write before it.
  if (const int err = file->fd.close_now(); err != 0) {
    raise_system_error(
        err, file->direction == Direction::output ? run::IoKind::write : run::IoKind::other);
  }
  if (write_fault) throw *write_fault;
}

std::int64_t TextFiles::size(int number) {
  const OpenFile& file = open_file(number);
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) raise_system_error(errno);
  return static_cast<std::int64_t>(st.st_size);
}

int TextFiles::descriptor(int number) const {
  if (number < 1 || number > 3 || !files_[number]) return -1;
  return files_[number]->fd.get();
}

void TextFiles::close_all() noexcept {
  while (open_count_ > 0) {
    try {
      close(open_order_[open_count_ - 1]);
    } catch (const run::Fault&) {
      return;
    }
  }
}

}  // namespace ulpurge::log
