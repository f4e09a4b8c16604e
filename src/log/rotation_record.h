#pragma once
// What a rotation leaves with the file that becomes the backup log, so that no line a board
// wrote is left for a later run to destroy: a board that still had the old log open, or a run
// cut after the log changed hands, leaves lines in the backup log that the new log lacks. The
// record says where the run last looked at that file, where in the new log those lines belong
// and whose lines the run removed; the next run, first of all, puts the lines past that point
// into its purge input at that place, purged of that target, before it replaces the backup.
// It is kept as a note of the file itself (platform::File::note), so it goes with the file:
// a backup that is replaced takes its record with it. Where the file system keeps no notes
// (FAT, some network mounts), it is kept in the record file beside the logs instead, which
// names the file each record speaks of, so that a record is never applied to another backup.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"

namespace ulpurge::log {

// The note's key. It belongs to the file it was written on: a copy of a file's notes onto
// another file leaves it out.
inline constexpr std::string_view k_record_key = "ulpurge.late";

struct RotationRecord {
  platform::FileIdentity log;  // the upload log the lines belong in: the new log of that run
  std::int64_t log_at = 0;     // where in that log they belong
  std::int64_t from = 0;       // the backup's bytes from here on
  std::int64_t to = -1;        // up to here; -1: to the backup's end
  std::uint64_t check = 0;     // the backup's bytes just before `from`, as check_before gives
  bool finished = false;       // the run that wrote it had put every late line in already
  std::string target;          // whose lines that run removed
  friend bool operator==(const RotationRecord&, const RotationRecord&) = default;
};

std::string encode_record(const RotationRecord& record);
// Nothing for a note that is not a whole record (a cut write, another program's note).
std::optional<RotationRecord> decode_record(std::string_view note);

// The record file, where the file system keeps no notes, and the draft it is written as
// before it takes that name in one step: a cut never leaves half a record file, and the
// records it held stand until the new one replaces them.
inline constexpr std::string_view k_record_file_name = "TEMPUP.$$R";
inline constexpr std::string_view k_record_draft_name = "TEMPUP.$$N";

// One record of the record file: the file it speaks of and the record, encoded.
struct KeptRecord {
  platform::FileIdentity file;
  std::string record;
  friend bool operator==(const KeptRecord&, const KeptRecord&) = default;
};

std::string encode_record_file(std::span<const KeptRecord> records);
// Nothing for a file that is not a whole record file.
std::optional<std::vector<KeptRecord>> decode_record_file(std::string_view bytes);

// The record kept with `file`: its note, or, where it has none, what the record file holds for
// it. Raises no fault: a record file that cannot be read holds nothing.
std::optional<std::string> kept_record(platform::Folder& folder, platform::File& file);

// Keeps `record` with `file`: as its note, or where the file system keeps none, in the record
// file, made anew, synced and the folder synced. The record file then holds it, and of what it
// held only the record of the file now named by one of `backup_names`: a backup this rotation
// has not replaced yet keeps its own. Whether the record was kept; raises no fault.
bool keep_record(platform::Folder& folder, platform::File& file, const RotationRecord& record,
                 std::span<const std::string_view> backup_names);

// Removes the record file when it holds no record of the file now named by one of
// `backup_names` (that backup was replaced, or it cannot be decoded). Raises no fault.
void remove_moot_records(platform::Folder& folder, std::span<const std::string_view> backup_names);

// A cheap check of the bytes of `file` just before `at` (at most 4 KiB of them) and of `at`
// itself: a backup edited or replaced before that point gives another value.
std::uint64_t check_before(platform::File& file, std::int64_t at);

// What the next run finds in the backup log's record.
struct Carry {
  std::string lines;  // the kept lines past the recorded point, whole, in order
  int count = 0;
  std::string target;           // the recorded target, whose lines were left out
  int found = 0;                // the recorded target's lines among them, left out
  std::int64_t at = 0;          // where they go in the upload log
  int left_unfinished = 0;      // a last line still without its end, left in the backup
  bool backup_changed = false;  // the backup before the point is not what was recorded
  bool still_written = false;   // a board wrote to the backup after a run that had finished
};

// Reads the backup's record and the lines past it. Nothing to carry when the backup has no
// record, the record speaks of another upload log (the run that wrote it never gave its new
// log the log's name, or the carried lines are in the log already) or nothing is past the
// point; lines the upload log already holds at that place (a run cut after it had put them
// in) are not carried again. Raises the faults of a refused read and 7. The record is the
// backup's note, or `record` where given (kept_record).
Carry find_carry(platform::File& backup, platform::File& upload_log);
Carry find_carry(platform::File& backup, platform::File& upload_log,
                 const std::optional<std::string>& record);

// The upload log as the purge reads it when lines are carried: its bytes up to `at`, the
// carried lines, then the rest of the log, as the board goes on appending to it. Everything
// but reads and sizes goes to the log itself.
std::unique_ptr<platform::File> spliced_log(std::unique_ptr<platform::File> log, std::int64_t at,
                                            std::string lines);

}  // namespace ulpurge::log
