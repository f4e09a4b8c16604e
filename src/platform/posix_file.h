#pragma once
// An open file of the board's folder on Linux: the descriptor behind a platform::File.

#include <cerrno>
#include <string>

#include "fault/system_errors.h"
#include "platform/folder.h"
#include "platform/unique_fd.h"

namespace ulpurge::platform {

// Makes the system call `call` again for as long as a signal interrupts it (-1 and EINTR): a
// handler that returns must never turn into a failure of the call it cut short.
template <typename Call>
auto retry_interrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

class PosixFile final : public File {
 public:
  // `close_kind` tells what a refused close stands for: data lost on the way to the disk for
  // a file that was written (IoKind::write), anything else for one that was only read.
  // `name` is the file's name in the folder, for the reasons of its faults.
  PosixFile(UniqueFd fd, fault::IoKind close_kind, std::string name = {});

  std::size_t read(std::int64_t offset, std::span<char> into) override;
  void write(std::span<const Piece> pieces) override;
  void truncate() override;
  std::int64_t written() const override { return written_; }
  LockResult lock() override;
  std::int64_t size() override;
  FileIdentity identity() override;
  void sync() override;
  bool on_disk() override;
  void start_writeback() noexcept override;
  void append_only() override;
  Permissions permissions() override;
  void adopt(const Permissions& wanted) override;
  std::string access_list() override;
  std::vector<AccessEntry> access_entries() override;
  void apply_access_list(std::string_view list) noexcept override;
  std::vector<UserAttribute> user_attributes() override;
  void apply_user_attributes(std::span<const UserAttribute> attributes) noexcept override;
  void put_mode(std::uint32_t mode) noexcept override;
  std::unique_ptr<File> duplicate() noexcept override;
  std::optional<double> seconds_since_change() noexcept override;
  std::optional<std::string> note(std::string_view key) noexcept override;
  bool set_note(std::string_view key, std::string_view value) noexcept override;
  void close() override;

 private:
  UniqueFd fd_;
  fault::IoKind close_kind_;
  std::string name_;
  std::int64_t written_ = 0;
  // What the writeback was started up to.
  std::int64_t writeback_started_ = 0;
  // Whether the file is on a disk: -1 until asked.
  int on_disk_ = -1;
};

}  // namespace ulpurge::platform
