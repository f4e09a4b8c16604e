#pragma once
// The work file as the rotation turns it into the upload log. The board appends to its log
// after the run, so the new log must be as accessible as the old one: the work file takes the
// log's mode and owner. Until its data is on the disk, renaming it over the log could leave an
// empty upload log after a power loss: it is synced before anything is renamed. When the
// rotation stops before the work file has become the upload log, it is left behind with its
// own mode again, whatever ended the rotation: a read-only log's mode would otherwise make the
// next run refuse it, and every run after that. Once it is the upload log (commit), its mode
// is final, for its descriptor is then the board's live log.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "log/input_file.h"
#include "platform/folder.h"

namespace ulpurge::log {

class WorkFile {
 public:
  // The open work file, whose purge has written out what it gathered, the open upload log
  // whose mode it is to take, and the folder that holds both.
  WorkFile(platform::File& work, platform::File& model, platform::Folder& folder)
      : work_(work), model_(model), folder_(folder) {}
  // Puts back the work file's own mode (put_own_mode_back).
  ~WorkFile() { put_own_mode_back(); }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  // Takes the mode and owner of the model file (where the process may), noting its own mode
  // first. Only while both files are open.
  void take_mode();
  // Forces the work file's data to stable storage. Only while it is open.
  void sync();
  // Raises 70 unless the work file is the entry `named` (its identity) and holds exactly what
  // this run wrote into it: where the folder's lock cannot be had, another program may have
  // written to it or put another file in its place.
  void check_own(const std::optional<platform::FileIdentity>& named);
  // The work file has become the upload log: from here on its mode stays as it is.
  void commit() noexcept { committed_ = true; }
  // Puts back the work file's own mode, as well as it can and reporting nothing, unless it
  // was committed or never took the log's mode. Runs on every way out of the rotation: as
  // the guard goes, and from the end sequence (RunFiles::close_all), whose exit unwinds
  // nothing.
  void put_own_mode_back() noexcept;

  // For lines that reach the old log after the work file took the log's name: from then on
  // each line is appended at the file's end as it is at that moment, one whole line to a
  // write, beside whatever the board appends.
  void start_appending();
  void append_line(std::string_view text, LineEnd end);

  // The old log (the model) made read-only while it has no name of its own, so that a run
  // cut off there leaves a file that the next run refuses instead of emptying or deleting;
  // and made writable again once it is the backup log. Both do what the process may and
  // report nothing; the old log is still open.
  void protect_model() noexcept;
  void release_model() noexcept;

 private:
  platform::File& work_;
  platform::File& model_;
  platform::Folder& folder_;
  std::optional<std::uint32_t> own_mode_;
  std::optional<std::uint32_t> model_mode_;
  bool committed_ = false;
  // A second handle on the work file, which outlives its close.
  std::unique_ptr<platform::File> kept_;
};

}  // namespace ulpurge::log
