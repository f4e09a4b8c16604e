#pragma once
// The conditions the backup rotation's steps need (the work file replaces the old backup log,
// then takes the upload log's name as the log takes the backup's), checked all at once before
// the first of them, so that a rotation that cannot finish changes nothing.
// The rules alone, on the entries the folder lists for the three names.

#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"

namespace ulpurge::log {

// The entries the backup rotation works on, by their names on disk, once it has checked that
// its steps can all be done.
struct RotationNames {
  std::string upload_log;  // the upload log's own entry, spelled as on disk
  std::string backup_log;  // the name the upload log takes: spelled like it, with BAK for DEF
  std::string old_backup;  // the previous backup log, to be replaced; empty when there is none
  std::string work_file;   // the work file's entry, which takes the upload log's name
};

// `backup_name` spelled like `log_on_disk`: each letter takes the case of the letter in the
// same place of the log's name (uploadlg.def -> uploadlg.bak, UploadLg.Def -> UploadLg.Bak).
std::string spelled_like(std::string_view log_on_disk, std::string_view backup_name);

// From every entry that equals one of the three names ignoring letter case (others are not
// looked at), in any order: the entries the rotation will use. Among several entries of one
// name the exact spelling comes first, then name order, as for every name of the folder. The
// upload log is the first entry of its name, the old backup log the first normal file of the
// backup log's name. Raises, in the order the steps would meet them:
//   53 when the upload log or the work file has no entry;
//   75 when the old backup log is read-only (the board's rules keep it), saying whether its
//      DOS attribute makes it so, or immutable or append-only by its file system's flags (no
//      rename or removal can touch it);
//   58 when the upload log's name stands for a second entry besides the log itself (the
//      names would be ambiguous), or any other entry takes the backup log's name in any letter
//      case: the reason names that entry as the folder spells it and says what it is (a
//      directory, a hidden or system file, a symbolic link, a FIFO, a second spelling);
//   75 when the upload log is immutable or append-only by its file system's flags.
RotationNames check_rotation_names(const std::vector<platform::ListedEntry>& entries,
                                   std::string_view upload_log, std::string_view backup_log,
                                   std::string_view work_file);

}  // namespace ulpurge::log
