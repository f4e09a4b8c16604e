#pragma once
// A file the rotation turns into one of the board's logs (the work file, or the copy of the
// old log where the file system cannot exchange names), made owner-only. The board appends to
// its log after the run, so the file takes the log's mode, owner and access list; until its
// data is on the disk, giving it a log's name could leave an empty log after a power loss: it
// is synced first. When the rotation stops before the file has a log's name, it is left behind
// with its own mode again (the guard's destructor): a read-only log's mode would otherwise make
// the next run refuse it. Once it has a log's name (commit) its mode is final.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/folder.h"

namespace ulpurge::log {

class RotatedFile {
 public:
  // The open file, whose writes are all made, the open upload log whose mode it is to take,
  // and the folder that holds both.
  RotatedFile(platform::File& work, platform::File& model, platform::Folder& folder)
      : work_(work), model_(model), folder_(folder) {}
  // Puts back the file's own mode and attributes, reporting nothing, unless it was committed
  // or never took the log's mode: a read-only DOS attribute would make the next run refuse it.
  ~RotatedFile();
  RotatedFile(const RotatedFile&) = delete;
  RotatedFile& operator=(const RotatedFile&) = delete;

  // Takes the mode, owner, group, access list and user attributes (the DOS attributes among
  // them) of the model file (where the process may), noting its own mode and attributes first.
  // Raises 75 when whoever could write the model could not write this file: a process that may not
  // give the file away leaves it its own.
  void adopt_log_mode();
  // Forces the file's data to stable storage.
  void sync();
  // Raises 70 unless the file is the entry `named` (its identity) and holds exactly what this
  // run wrote into it: another program may have written to it or put another file there.
  void check_own(const std::optional<platform::FileIdentity>& named);
  // Whether the file still holds exactly what this run wrote: nobody has written to it since.
  bool unchanged();
  // The file's length now, the bytes this run has written into it, and which file it is.
  std::int64_t size() { return work_.size(); }
  std::int64_t written() const { return work_.written(); }
  platform::FileIdentity identity() { return work_.identity(); }
  // The file has a log's name: from here on its mode stays as it is.
  void commit() noexcept { committed_ = true; }

  // Appends whole lines at the file's end as it is at that moment, in one write, beside
  // whatever the board appends.
  void append(std::string_view lines);

 private:
  platform::File& work_;
  platform::File& model_;
  platform::Folder& folder_;
  std::optional<std::uint32_t> own_mode_;
  std::vector<platform::UserAttribute> own_attributes_;
  bool attributes_taken_ = false;
  bool committed_ = false;
  bool appending_ = false;
  // A second handle on the file, which outlives its close, for the mode put back.
  std::unique_ptr<platform::File> kept_;
};

}  // namespace ulpurge::log
