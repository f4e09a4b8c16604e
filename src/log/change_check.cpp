#include "log/change_check.h"

#include <cstdint>

#include "log/run_files.h"

namespace ulpurge::log {

Change change_check(platform::Folder& folder, platform::File& upload_log) {
  if (folder.lookup(k_backup_log_name) != k_backup_log_name) return Change::some;
  const std::int64_t upload_size = upload_log.size();
  const std::int64_t backup_size = folder.size_of(k_backup_log_name);
  // The sizes are compared as they are. Rounding them to a coarser number type first would
  // make logs over 16 MiB that differ by a few bytes look unchanged, and the run would then
  // refuse to purge a log that has new uploads.
  return upload_size == backup_size ? Change::none : Change::some;
}

}  // namespace ulpurge::log
