#pragma once
// The board's folder on Linux: the current directory, with the board's original file calls
// mapped onto POSIX ones.

#include "platform/folder.h"

namespace ulpurge::platform {

class PosixFolder final : public Folder {
 public:
  std::unique_ptr<File> open_input(std::string_view name) override;
  std::unique_ptr<File> open_output(std::string_view name) override;
  std::string lookup(std::string_view name) override;
  void delete_file(std::string_view name) override;
  void rename(std::string_view old_name, std::string_view new_name) override;
  void sync() override;
};

}  // namespace ulpurge::platform
