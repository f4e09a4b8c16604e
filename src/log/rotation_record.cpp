#include "log/rotation_record.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "fault/fault.h"
#include "log/input_file.h"
#include "log/name_matcher.h"

namespace ulpurge::log {
namespace {

constexpr std::string_view k_record_mark = "ulpurge-late 1";
constexpr std::string_view k_record_file_mark = "ulpurge-records 1\n";
constexpr std::string_view k_record_file_end = "end\n";
// A record file longer than this is none of the program's.
constexpr std::size_t k_record_file_most = 64 * 1024;
constexpr std::int64_t k_check_window = 4096;
// The backup's lines past the recorded point are read in blocks of this size.
constexpr std::size_t k_carry_block = 64 * 1024;

// FNV-1a, 64 bits: enough to tell an edited backup from the one the record was written on.
std::uint64_t hashed(std::uint64_t hash, std::span<const char> bytes) {
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Reads exactly `into.size()` bytes from `offset` of `file`, or fewer at its end.
std::size_t read_fully(platform::File& file, std::int64_t offset, std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const std::size_t n = file.read(offset + static_cast<std::int64_t>(got), into.subspan(got));
    if (n == 0) break;
    got += n;
  }
  return got;
}

// The part [from, to) of a file as a file of its own, for the line scanner; to -1: to the end.
class FilePart final : public platform::File {
 public:
  FilePart(platform::File& file, std::int64_t from, std::int64_t to)
      : file_(file), from_(from), to_(to) {}
  std::size_t read(std::int64_t offset, std::span<char> into) override {
    const std::int64_t left = size() - offset;
    if (left <= 0) return 0;
    if (static_cast<std::int64_t>(into.size()) > left) {
      into = into.first(static_cast<std::size_t>(left));
    }
    return file_.read(from_ + offset, into);
  }
  std::int64_t size() override {
    const std::int64_t end = to_ < 0 ? file_.size() : std::min(to_, file_.size());
    return std::max<std::int64_t>(0, end - from_);
  }
  platform::FileIdentity identity() override { return file_.identity(); }
  void write(std::span<const platform::Piece>) override {}
  void truncate() override {}
  std::int64_t written() const override { return 0; }
  platform::LockResult lock() override { return platform::LockResult::unavailable; }
  void sync() override {}
  void append_only() override {}
  platform::Permissions permissions() override { return file_.permissions(); }
  void adopt(const platform::Permissions&) override {}
  std::string access_list() override { return {}; }
  void apply_access_list(std::string_view) noexcept override {}
  void put_mode(std::uint32_t) noexcept override {}
  std::unique_ptr<File> duplicate() noexcept override { return nullptr; }
  void close() override {}

 private:
  platform::File& file_;
  std::int64_t from_;
  std::int64_t to_;
};

class SplicedLog final : public platform::File {
 public:
  SplicedLog(std::unique_ptr<platform::File> log, std::int64_t at, std::string lines)
      : log_(std::move(log)), at_(at), lines_(std::move(lines)) {}

  std::size_t read(std::int64_t offset, std::span<char> into) override {
    const auto carried = static_cast<std::int64_t>(lines_.size());
    std::size_t got = 0;
    while (got < into.size()) {
      const std::int64_t at = offset + static_cast<std::int64_t>(got);
      const std::span<char> rest = into.subspan(got);
      std::size_t n = 0;
      if (at < at_) {
        n = log_->read(
            at, rest.first(std::min<std::size_t>(rest.size(), static_cast<std::size_t>(at_ - at))));
      } else if (at < at_ + carried) {
        n = std::min<std::size_t>(rest.size(), static_cast<std::size_t>(at_ + carried - at));
        std::memcpy(rest.data(), lines_.data() + (at - at_), n);
      } else {
        n = log_->read(at - carried, rest);
      }
      if (n == 0) break;
      got += n;
    }
    return got;
  }
  std::int64_t size() override { return log_->size() + static_cast<std::int64_t>(lines_.size()); }
  platform::FileIdentity identity() override { return log_->identity(); }
  void write(std::span<const platform::Piece> pieces) override { log_->write(pieces); }
  void truncate() override { log_->truncate(); }
  std::int64_t written() const override { return log_->written(); }
  platform::LockResult lock() override { return log_->lock(); }
  void sync() override { log_->sync(); }
  void append_only() override { log_->append_only(); }
  platform::Permissions permissions() override { return log_->permissions(); }
  void adopt(const platform::Permissions& wanted) override { log_->adopt(wanted); }
  std::string access_list() override { return log_->access_list(); }
  std::vector<platform::AccessEntry> access_entries() override { return log_->access_entries(); }
  void apply_access_list(std::string_view list) noexcept override { log_->apply_access_list(list); }
  void put_mode(std::uint32_t mode) noexcept override { log_->put_mode(mode); }
  std::unique_ptr<File> duplicate() noexcept override { return log_->duplicate(); }
  std::optional<std::string> note(std::string_view key) noexcept override {
    return log_->note(key);
  }
  bool set_note(std::string_view key, std::string_view value) noexcept override {
    return log_->set_note(key, value);
  }
  void close() override { log_->close(); }

 private:
  std::unique_ptr<platform::File> log_;
  std::int64_t at_;
  std::string lines_;
};

template <typename Number>
bool parse(std::string_view& text, Number& number) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{}) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

// The record file's records; nothing when there is none or it is not a whole record file.
std::optional<std::vector<KeptRecord>> read_record_file(platform::Folder& folder) {
  if (!folder.identity_of(k_record_file_name)) return std::nullopt;
  const std::unique_ptr<platform::File> file = folder.open_input(k_record_file_name);
  std::string bytes(k_record_file_most + 1, '\0');
  bytes.resize(read_fully(*file, 0, bytes));
  file->close();
  if (bytes.size() > k_record_file_most) return std::nullopt;
  return decode_record_file(bytes);
}

// The files now named by `names`, but for `besides`.
std::vector<platform::FileIdentity> named(platform::Folder& folder,
                                          std::span<const std::string_view> names,
                                          const std::optional<platform::FileIdentity>& besides) {
  std::vector<platform::FileIdentity> files;
  for (const std::string_view name : names) {
    const std::optional<platform::FileIdentity> file = folder.identity_of(name);
    if (file && file != besides) files.push_back(*file);
  }
  return files;
}

bool speaks_of(const KeptRecord& kept, std::span<const platform::FileIdentity> files) {
  return std::find(files.begin(), files.end(), kept.file) != files.end();
}

// The draft, written and synced, takes the record file's name in one step; the folder is
// synced after it.
void write_record_file(platform::Folder& folder, std::span<const KeptRecord> records) {
  const std::string bytes = encode_record_file(records);
  const std::unique_ptr<platform::File> draft = folder.open_output(k_record_draft_name);
  const platform::Piece piece{bytes.data(), bytes.size()};
  draft->write({&piece, 1});
  draft->sync();
  draft->close();
  folder.replace(k_record_draft_name, k_record_file_name);
  folder.sync();
}

}  // namespace

std::string encode_record_file(std::span<const KeptRecord> records) {
  std::string bytes(k_record_file_mark);
  for (const KeptRecord& kept : records) {
    bytes += std::to_string(kept.file.device) + ' ' + std::to_string(kept.file.inode) + ' ' +
             std::to_string(kept.record.size()) + '\n';
    bytes += kept.record;
    bytes += '\n';
  }
  bytes += k_record_file_end;
  return bytes;
}

std::optional<std::vector<KeptRecord>> decode_record_file(std::string_view bytes) {
  if (!bytes.starts_with(k_record_file_mark)) return std::nullopt;
  bytes.remove_prefix(k_record_file_mark.size());
  std::vector<KeptRecord> records;
  while (bytes != k_record_file_end) {
    KeptRecord kept;
    std::size_t size = 0;
    if (!parse(bytes, kept.file.device) || !parse(bytes, kept.file.inode) || !parse(bytes, size) ||
        !bytes.starts_with('\n') || bytes.size() < size + 2) {
      return std::nullopt;
    }
    bytes.remove_prefix(1);
    kept.record = std::string(bytes.substr(0, size));
    bytes.remove_prefix(size);
    if (!bytes.starts_with('\n')) return std::nullopt;
    bytes.remove_prefix(1);
    records.push_back(std::move(kept));
  }
  return records;
}

std::optional<std::string> kept_record(platform::Folder& folder, platform::File& file) {
  try {
    if (std::optional<std::string> note = file.note(k_record_key)) return note;
    const std::optional<std::vector<KeptRecord>> records = read_record_file(folder);
    if (!records) return std::nullopt;
    const platform::FileIdentity identity = file.identity();
    for (const KeptRecord& kept : *records) {
      if (kept.file == identity) return kept.record;
    }
  } catch (const fault::Fault&) {
    // A record file that cannot be read holds nothing this run can go by.
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

bool keep_record(platform::Folder& folder, platform::File& file, const RotationRecord& record,
                 std::span<const std::string_view> backup_names) {
  try {
    std::string text = encode_record(record);
    if (file.set_note(k_record_key, text)) return true;
    const platform::FileIdentity identity = file.identity();
    std::vector<KeptRecord> records{{identity, std::move(text)}};
    const std::vector<platform::FileIdentity> backups = named(folder, backup_names, identity);
    if (!backups.empty()) {
      try {
        if (const std::optional<std::vector<KeptRecord>> held = read_record_file(folder)) {
          for (const KeptRecord& kept : *held) {
            if (speaks_of(kept, backups)) records.push_back(kept);
          }
        }
      } catch (const fault::Fault&) {
        // A record file that cannot be read holds nothing to keep.
      }
    }
    write_record_file(folder, records);
    return true;
  } catch (const fault::Fault&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

void remove_moot_records(platform::Folder& folder, std::span<const std::string_view> backup_names) {
  try {
    if (!folder.identity_of(k_record_file_name)) return;
    std::optional<std::vector<KeptRecord>> records;
    try {
      records = read_record_file(folder);
    } catch (const fault::Fault&) {
      // Unreadable: it is no record this run or the next can go by.
    }
    if (records) {
      const std::vector<platform::FileIdentity> backups = named(folder, backup_names, std::nullopt);
      for (const KeptRecord& kept : *records) {
        if (speaks_of(kept, backups)) return;
      }
    }
    folder.delete_file(k_record_file_name);
  } catch (const fault::Fault&) {
    // Left as it is: it speaks of no file there is, so no run applies it.
  } catch (const std::bad_alloc&) {
  }
}

std::string encode_record(const RotationRecord& record) {
  std::string text(k_record_mark);
  for (const std::int64_t number :
       {static_cast<std::int64_t>(record.log.device), static_cast<std::int64_t>(record.log.inode),
        record.log_at, record.from, record.to, static_cast<std::int64_t>(record.check),
        static_cast<std::int64_t>(record.finished),
        static_cast<std::int64_t>(record.target.size())}) {
    text += ' ';
    text += std::to_string(number);
  }
  text += ' ';
  text += record.target;
  text += " end";
  return text;
}

std::optional<RotationRecord> decode_record(std::string_view note) {
  if (!note.starts_with(k_record_mark)) return std::nullopt;
  note.remove_prefix(k_record_mark.size());
  RotationRecord record;
  std::int64_t device = 0;
  std::int64_t inode = 0;
  std::int64_t check = 0;
  int finished = 0;
  std::size_t target_size = 0;
  if (!parse(note, device) || !parse(note, inode) || !parse(note, record.log_at) ||
      !parse(note, record.from) || !parse(note, record.to) || !parse(note, check) ||
      !parse(note, finished) || !parse(note, target_size)) {
    return std::nullopt;
  }
  if (note.size() != 1 + target_size + 4 || note.front() != ' ' || !note.ends_with(" end")) {
    return std::nullopt;
  }
  record.log = {static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode)};
  record.check = static_cast<std::uint64_t>(check);
  record.finished = finished != 0;
  record.target = std::string(note.substr(1, target_size));
  if (record.from < 0 || record.log_at < 0 || (record.to >= 0 && record.to < record.from)) {
    return std::nullopt;
  }
  return record;
}

std::uint64_t check_before(platform::File& file, std::int64_t at) {
  const std::int64_t start = std::max<std::int64_t>(0, at - k_check_window);
  std::vector<char> bytes(static_cast<std::size_t>(at - start));
  const std::size_t got = read_fully(file, start, bytes);
  std::uint64_t hash = hashed(0xcbf29ce484222325ULL, std::span<const char>(bytes.data(), got));
  const std::string where = std::to_string(at);
  return hashed(hash, where);
}

Carry find_carry(platform::File& backup, platform::File& upload_log) {
  return find_carry(backup, upload_log, backup.note(k_record_key));
}

Carry find_carry(platform::File& backup, platform::File& upload_log,
                 const std::optional<std::string>& note) {
  Carry carry;
  if (!note) return carry;
  const std::optional<RotationRecord> record = decode_record(*note);
  if (!record || record->log != upload_log.identity()) return carry;
  const std::int64_t backup_size = backup.size();
  if (backup_size < record->from || (record->to >= 0 && backup_size < record->to) ||
      check_before(backup, record->from) != record->check) {
    carry.backup_changed = backup_size > record->from;
    return carry;
  }
  if (backup_size == record->from || record->to == record->from) return carry;
  carry.still_written = record->finished;
  carry.target = record->target;

  InputFile part(k_carry_block);
  part.open(std::make_unique<FilePart>(backup, record->from, record->to));
  const NameMatcher matcher(record->target);
  std::vector<std::string> lines;
  while (const std::optional<ScannedLine> line = part.scan_line(matcher)) {
    if (line->found) {
      ++carry.found;
      continue;
    }
    std::string bytes(line->text);
    bytes.append(line_end_bytes(line->end));
    lines.push_back(std::move(bytes));
  }
  // A line the board has not finished yet stays where it is; a later run takes it whole.
  carry.left_unfinished = part.holds_line() ? 1 : 0;

  // What a run cut after it had put the lines in left there is not put in again.
  const std::int64_t log_size = upload_log.size();
  std::int64_t at = std::min(record->log_at, log_size);
  std::size_t first = 0;
  std::string there;
  for (; first < lines.size(); ++first) {
    there.resize(lines[first].size());
    if (read_fully(upload_log, at, there) != there.size() || there != lines[first]) break;
    at += static_cast<std::int64_t>(there.size());
  }
  carry.at = at;
  for (std::size_t i = first; i < lines.size(); ++i) {
    carry.lines += lines[i];
    ++carry.count;
  }
  return carry;
}

std::unique_ptr<platform::File> spliced_log(std::unique_ptr<platform::File> log, std::int64_t at,
                                            std::string lines) {
  return std::make_unique<SplicedLog>(std::move(log), at, std::move(lines));
}

}  // namespace ulpurge::log
