#pragma once
// The work file as the rotation turns it into the upload log. The board appends to its log
// after the run, so the new log must be as accessible as the old one: the work file takes the
// log's mode and owner. Until its data is on the disk, renaming it over the log could leave an
// empty upload log after a power loss: it is synced before anything is renamed. And when the
// rotation stops before it has become the upload log, it is left behind with its own mode
// again: a read-only log's mode would otherwise make the next run refuse it, and every run
// after that. Each is a step of its own, in the order the rotation takes them.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/folder.h"

namespace ulpurge::log {

class WorkFile {
 public:
  // The open work file, whose purge has written out what it gathered, and the open upload log
  // whose mode it is to take.
  WorkFile(platform::File& work, platform::File& model) : work_(work), model_(model) {}

  // Takes the mode and owner of the model file (where the process may), noting its own mode
  // first. Only while both files are open.
  void take_mode();
  // Forces the work file's data to stable storage. Only while it is open.
  void sync();
  // Puts back the mode it had before take_mode, also after it has been closed, as well as it
  // can; nothing is reported. Does nothing before take_mode.
  void put_own_mode_back() noexcept;

 private:
  platform::File& work_;
  platform::File& model_;
  std::optional<std::uint32_t> own_mode_;
  // A second handle on the work file, which outlives its close.
  std::unique_ptr<platform::File> kept_;
};

}  // namespace ulpurge::log
