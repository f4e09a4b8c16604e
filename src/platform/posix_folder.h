#pragma once
// The board's folder on Linux: the current directory, with the board's original file calls
// mapped onto POSIX ones.

#include "platform/folder.h"
#include "platform/unique_fd.h"

namespace ulpurge::platform {

class PosixFolder final : public Folder {
 public:
  std::unique_ptr<File> open_input(std::string_view name) override;
  std::unique_ptr<File> open_output(std::string_view name) override;
  std::optional<std::int64_t> room() noexcept override;
  // Opened for reading (never through a symbolic link) and asked its status; nothing is read.
  std::int64_t size_of(std::string_view name) override;
  std::string lookup(std::string_view name) override;
  std::optional<FileIdentity> identity_of(std::string_view name) override;
  bool in_group(std::uint32_t user, std::uint32_t group) override;
  // flock on a descriptor of the directory itself, so that no file appears in the folder;
  // the lock goes with the descriptor when the process ends.
  LockResult try_lock() override;
  std::vector<ListedEntry> entries_matching(std::span<const std::string_view> names) override;
  void delete_file(std::string_view name) override;
  void rename(std::string_view old_name, std::string_view new_name) override;
  void replace(std::string_view old_name, std::string_view new_name) override;
  // renameat2 with RENAME_EXCHANGE.
  bool exchange(std::string_view first, std::string_view second) override;
  void sync() override;

 private:
  UniqueFd lock_;
};

}  // namespace ulpurge::platform
