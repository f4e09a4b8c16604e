#include "support/fake_folder.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "fault/fault.h"
#include "platform/dos_attributes.h"
#include "platform/dos_names.h"

namespace ulpurge::test_support {

using fault::raise_fault;

// One file or directory; open files keep theirs when it is renamed or deleted, as on Linux.
struct FakeFolder::Node {
  bool directory = false;
  std::string bytes;
  platform::Permissions permissions{0644, 0, 0};
  std::uint8_t attributes = 0;
  std::vector<platform::AccessEntry> access_list;
  // The open file that holds the file's lock, if any; another process's lock when it is the
  // folder's own mark.
  const void* locked_by = nullptr;
  std::optional<std::size_t> capacity;
  std::uint64_t inode = 0;
  // Another user's, whom the folder alone lets remove it; empty when this process may.
  std::string kept_for;
  platform::Unchangeable unchangeable = platform::Unchangeable::no;
  std::vector<platform::UserAttribute> user_attributes;
  // The program's notes kept with the file, by key.
  std::map<std::string, std::string> notes;
  // How long ago the file last changed, where the test says.
  std::optional<double> age;
  // The device number is the same for all nodes, so the inode number alone tells files apart.
  platform::FileIdentity identity() const { return {1, inode}; }

  platform::EntryKind kind() const {
    return directory ? platform::EntryKind::directory : platform::plain_file_kind(attributes);
  }
  bool normal() const { return kind() == platform::EntryKind::file; }
  bool marked_read_only() const { return (attributes & platform::k_attribute_read_only) != 0; }
  bool read_only() const { return (permissions.mode & 0200) == 0 || marked_read_only(); }
};

namespace {

// Gives modes the fixed form used in call texts, so a planned failure must spell 0600 as "0600".
std::string octal(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

bool has_wildcard(std::string_view name) {
  return name.find_first_of("?*") != name.npos;
}

// What another spelling of an entry adds to its inode number on a case-insensitive mount.
constexpr std::uint64_t k_other_spelling = 1'000'000;

// The longest name the board's original system accepted in a rename.
constexpr std::size_t k_max_rename_name = 127;

// The limit is inclusive: a name of 127 bytes passes and one of 128 is refused.
bool renameable(std::string_view name) {
  return name.size() <= k_max_rename_name && !has_wildcard(name);
}

// The program's own attributes stay with the file they were set on.
bool carried(const platform::UserAttribute& attribute) {
  return attribute.name.starts_with("user.") && !attribute.name.starts_with("user.ulpurge.");
}

}  // namespace

class FakeFolder::OpenFile final : public platform::File {
 public:
  // The name is the one given at opening and stays so after a rename, so later call texts still
  // carry it.
  OpenFile(FakeFolder& folder, std::string name, std::shared_ptr<Node> node)
      : folder_(folder), name_(std::move(name)), node_(std::move(node)) {}

  std::size_t read(std::int64_t offset, std::span<char> into) override {
    const auto hold = folder_.lock();
    folder_.note("read " + name_ + " " + std::to_string(offset));
    // An offset past the end is pulled back to the end and reads nothing. With 10 bytes in the
    // file, offset 8 and room for 4, the result is 2.
    const auto start = std::min(static_cast<std::size_t>(offset), node_->bytes.size());
    const std::size_t count = std::min(into.size(), node_->bytes.size() - start);
    std::copy_n(node_->bytes.data() + start, count, into.data());
    return count;
  }

  void write(std::span<const platform::Piece> pieces) override {
    const auto hold = folder_.lock();
    std::size_t total = 0;
    for (const platform::Piece& piece : pieces) total += piece.size;
    // The pieces are recorded as one call with their total, so a failure planned for that text
    // strikes before a byte is stored.
    folder_.note("write " + name_ + " " + std::to_string(total));
    for (const platform::Piece& piece : pieces) {
      std::size_t room = piece.size;
      if (node_->capacity) {
        // The inner min keeps the unsigned subtraction from wrapping when the file is already
        // longer than its capacity.
        const std::size_t left = *node_->capacity - std::min(*node_->capacity, node_->bytes.size());
        room = std::min(room, left);
      }
      node_->bytes.append(piece.data, room);
      written_ += static_cast<std::int64_t>(room);
      // A full disk leaves a partial write behind: with capacity 10 and 8 bytes held, a piece of 5
      // stores 2 bytes, counts them in written_ and raises the fault, and later pieces are not
      // tried.
      if (room < piece.size) raise_fault(fault::k_fault_disk_full);
    }
  }

  std::int64_t written() const override { return written_; }

  platform::LockResult lock() override {
    const auto hold = folder_.lock();
    folder_.note("lock " + name_);
    // Locking again through the same open file succeeds; a lock held by another open file or by
    // the folder's own mark is refused.
    if (node_->locked_by && node_->locked_by != this) return platform::LockResult::held_elsewhere;
    node_->locked_by = this;
    return platform::LockResult::taken;
  }

  void truncate() override {
    const auto hold = folder_.lock();
    folder_.note("truncate " + name_);
    node_->bytes.clear();
  }

  std::int64_t size() override {
    const auto hold = folder_.lock();
    folder_.note("size " + name_);
    return static_cast<std::int64_t>(node_->bytes.size());
  }

  platform::FileIdentity identity() override { return node_->identity(); }

  void append_only() override {
    const auto hold = folder_.lock();
    // Recorded and nothing more, as write() adds at the end in any case.
    folder_.note("append_only " + name_);
  }

  void sync() override {
    const auto hold = folder_.lock();
    folder_.note("sync " + name_);
    // A failure planned for this call is raised by note(), so the action runs only after a sync
    // that succeeded.
    folder_.after("sync " + name_);
  }

  platform::Permissions permissions() override {
    const auto hold = folder_.lock();
    folder_.note("permissions " + name_);
    return node_->permissions;
  }

  void adopt(const platform::Permissions& wanted) override {
    const auto hold = folder_.lock();
    folder_.note("adopt " + name_ + " " + octal(wanted.mode));
    if (folder_.owner_change_refused_) {
      // When owner changes are refused the mode is still taken over, while owner and group stay as
      // they were.
      node_->permissions.mode = wanted.mode;
    } else {
      node_->permissions = wanted;
    }
  }

  // The list's text: an entry's tag, id and write permission, each entry ended by ';'.
  std::string access_list() override {
    const auto hold = folder_.lock();
    folder_.note("access_list " + name_);
    std::string text;
    for (const platform::AccessEntry& entry : node_->access_list) {
      text += std::to_string(static_cast<int>(entry.tag)) + "," + std::to_string(entry.id) +
              (entry.write ? ",w;" : ",-;");
    }
    return text;
  }

  std::vector<platform::AccessEntry> access_entries() override {
    const auto hold = folder_.lock();
    folder_.note("access_entries " + name_);
    return node_->access_list;
  }

  void apply_access_list(std::string_view list) noexcept override {
    const auto hold = folder_.lock();
    try {
      // A planned fault is raised here and swallowed below, so the caller sees no error and the
      // file's list stays unchanged.
      folder_.note("apply_access_list " + name_);
      if (folder_.owner_change_refused_) return;
      std::vector<platform::AccessEntry> entries;
      std::istringstream text{std::string(list)};
      int tag = 0;
      std::uint32_t id = 0;
      char comma = 0;
      char write = 0;
      char end = 0;
      // Reads back the form access_list() writes, such as "4,1000,w;". The write mark is read as a
      // character, so '-' is not taken for a sign. Reading stops at the first incomplete entry,
      // and an empty text clears the list.
      while (text >> tag >> comma >> id >> comma >> write >> end) {
        entries.push_back({static_cast<platform::AccessEntry::Tag>(tag), id, write == 'w'});
      }
      node_->access_list = std::move(entries);
    } catch (...) {
      // Reports nothing, as the real one.
    }
  }

  std::vector<platform::UserAttribute> user_attributes() override {
    const auto hold = folder_.lock();
    folder_.note("user_attributes " + name_);
    std::vector<platform::UserAttribute> found;
    for (const platform::UserAttribute& attribute : node_->user_attributes) {
      if (carried(attribute)) found.push_back(attribute);
    }
    return found;
  }

  void apply_user_attributes(std::span<const platform::UserAttribute> list) noexcept override {
    const auto hold = folder_.lock();
    try {
      folder_.note("apply_user_attributes " + name_);
      std::vector<platform::UserAttribute> made;
      for (const platform::UserAttribute& attribute : node_->user_attributes) {
        if (!carried(attribute)) made.push_back(attribute);
      }
      for (const platform::UserAttribute& attribute : list) {
        if (carried(attribute)) made.push_back(attribute);
      }
      node_->user_attributes = std::move(made);
    } catch (...) {
      // Reports nothing, as the real one.
    }
  }

  void put_mode(std::uint32_t mode) noexcept override {
    const auto hold = folder_.lock();
    try {
      folder_.note("put_mode " + name_ + " " + octal(mode));
      node_->permissions.mode = mode;
    } catch (...) {
      // Reports nothing, as the real one.
    }
  }

  std::optional<double> seconds_since_change() noexcept override {
    const auto hold = folder_.lock();
    return node_->age;
  }

  std::optional<std::string> note(std::string_view key) noexcept override {
    const auto hold = folder_.lock();
    try {
      folder_.note("note " + name_);
      if (folder_.notes_refused_) return std::nullopt;
      const auto found = node_->notes.find(std::string(key));
      if (found == node_->notes.end()) return std::nullopt;
      return found->second;
    } catch (...) {
      return std::nullopt;
    }
  }

  bool set_note(std::string_view key, std::string_view value) noexcept override {
    const auto hold = folder_.lock();
    try {
      folder_.note("set_note " + name_);
      if (folder_.notes_refused_) return false;
      node_->notes[std::string(key)] = std::string(value);
      folder_.after("set_note " + name_);
      return true;
    } catch (...) {
      node_->notes.erase(std::string(key));
      return false;
    }
  }

  std::unique_ptr<platform::File> duplicate() noexcept override {
    const auto hold = folder_.lock();
    try {
      folder_.note("duplicate " + name_);
      // The duplicate shares the node, so both see the same bytes, but it counts its own written
      // bytes from 0 and does not take over the lock.
      return std::make_unique<OpenFile>(folder_, name_, node_);
    } catch (...) {
      // A planned failure reaches the caller as a null pointer, since the method must not throw.
      return nullptr;
    }
  }

  void close() override {
    // Recorded before the lock is let go, so a planned failure leaves the lock held until the
    // destructor. The destructor releases it without recording a call.
    folder_.note("close " + name_);
    let_go();
  }
  ~OpenFile() override { let_go(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

 private:
  // A reference, so the folder must outlive its open files; even their destructors take its lock.
  FakeFolder& folder_;
  std::string name_;
  void let_go() noexcept {
    const auto hold = folder_.lock();
    // Clears the lock only if this open file holds it, so closing another handle on the same file,
    // or one refused the lock, leaves it in force.
    if (node_->locked_by == this) node_->locked_by = nullptr;
  }

  std::shared_ptr<Node> node_;
  std::int64_t written_ = 0;
};

FakeFolder::FakeFolder() = default;
FakeFolder::~FakeFolder() = default;

std::unique_ptr<FakeFolder> FakeFolder::left_behind() const {
  const auto hold = lock();
  auto copy = std::make_unique<FakeFolder>();
  for (const auto& [name, node] : entries_) {
    copy->entries_[name] = std::make_shared<Node>(*node);
    copy->entries_[name]->locked_by = nullptr;  // a lock goes with the process that held it
  }
  copy->next_inode_ = next_inode_;
  copy->exchange_refused_ = exchange_refused_;
  copy->notes_refused_ = notes_refused_;
  copy->room_ = room_;
  copy->owner_change_refused_ = owner_change_refused_;
  copy->members_ = members_;
  copy->any_spelling_ = any_spelling_;
  return copy;
}

void FakeFolder::add_file(const std::string& name, std::string bytes, std::uint32_t mode) {
  const auto hold = lock();
  auto file = std::make_shared<Node>();
  file->bytes = std::move(bytes);
  file->permissions.mode = mode;
  file->inode = next_inode_++;
  // An existing entry of that name gets a new node with a new inode number, while files already
  // open keep the old one.
  entries_[name] = std::move(file);
}

void FakeFolder::add_directory(const std::string& name) {
  const auto hold = lock();
  auto directory = std::make_shared<Node>();
  directory->directory = true;
  directory->permissions.mode = 0755;
  directory->inode = next_inode_++;
  entries_[name] = std::move(directory);
}

FakeFolder::Node& FakeFolder::node(const std::string& name) const {
  const auto hold = lock();
  // The name must match exactly, and a missing one throws std::out_of_range, so the setters built
  // on this need the entry to exist.
  return *entries_.at(name);
}

void FakeFolder::set_attributes(const std::string& name, std::uint8_t attributes) {
  const auto hold = lock();
  node(name).attributes = attributes;
}

void FakeFolder::set_owner(const std::string& name, std::uint32_t owner, std::uint32_t group) {
  const auto hold = lock();
  node(name).permissions.owner = owner;
  node(name).permissions.group = group;
}

void FakeFolder::set_access_list(const std::string& name, std::vector<platform::AccessEntry> list) {
  const auto hold = lock();
  node(name).access_list = std::move(list);
}

void FakeFolder::refuse_owner_change(bool refused) {
  const auto hold = lock();
  owner_change_refused_ = refused;
}

void FakeFolder::lock_elsewhere(const std::string& name) {
  const auto hold = lock();
  // The folder's address can't equal that of an open file, so lock() answers held_elsewhere and
  // closing a file does not clear it.
  node(name).locked_by = this;
}

std::unique_ptr<platform::File> FakeFolder::open_as_board(const std::string& name) {
  const auto hold = lock();
  return std::make_unique<OpenFile>(*this, name, entries_.at(name));
}

void FakeFolder::keep_from_removal(const std::string& name, std::string owner) {
  const auto hold = lock();
  node(name).kept_for = std::move(owner);
}

void FakeFolder::set_unchangeable(const std::string& name, platform::Unchangeable unchangeable) {
  const auto hold = lock();
  node(name).unchangeable = unchangeable;
}

void FakeFolder::set_user_attributes(const std::string& name,
                                     std::vector<platform::UserAttribute> list) {
  const auto hold = lock();
  node(name).user_attributes = std::move(list);
}

std::vector<platform::UserAttribute> FakeFolder::user_attributes(const std::string& name) const {
  const auto hold = lock();
  return node(name).user_attributes;
}

void FakeFolder::add_member(std::uint32_t user, std::uint32_t group) {
  const auto hold = lock();
  members_.emplace_back(user, group);
}

bool FakeFolder::in_group(std::uint32_t user, std::uint32_t group) {
  const auto hold = lock();
  return std::find(members_.begin(), members_.end(), std::pair{user, group}) != members_.end();
}

void FakeFolder::set_capacity(const std::string& name, std::size_t bytes) {
  const auto hold = lock();
  // Limits the file's whole size, not what may still be added; a value below the present size lets
  // nothing more in.
  node(name).capacity = bytes;
}

void FakeFolder::fail(std::string call, int fault) {
  const auto hold = lock();
  // The text must equal the recorded call exactly, such as "delete A.TXT". The failure stays
  // planned, so each repetition of the call fails as well.
  failures_[std::move(call)] = fault;
}

void FakeFolder::before_each_call(
    std::function<void(std::size_t number, const std::string& call)> action) {
  const auto hold = lock();
  before_each_ = std::move(action);
}

void FakeFolder::on_call(std::string call, std::function<void()> action) {
  const auto hold = lock();
  // Looked up by after(), so the action runs for syncs, deletions, renames, replacements and
  // exchanges that succeed; for a text such as "read A.TXT 0" it would not run.
  actions_[std::move(call)] = std::move(action);
}

void FakeFolder::append(const std::string& name, std::string_view bytes) {
  const auto hold = lock();
  // Changes the bytes directly: no call is recorded and the capacity is not applied.
  node(name).bytes += bytes;
}

void FakeFolder::put_in_place(const std::string& name, std::string bytes) {
  const auto hold = lock();
  const platform::Permissions permissions = node(name).permissions;
  // Same name and mode but a new node, so the identity changes, and owner, group, attributes and
  // access list return to a new node's values.
  add_file(name, std::move(bytes), permissions.mode);
}

void FakeFolder::answer_any_spelling(bool answers) {
  const auto hold = lock();
  any_spelling_ = answers;
}

void FakeFolder::refuse_exchange(bool refused) {
  const auto hold = lock();
  exchange_refused_ = refused;
}

void FakeFolder::refuse_notes(bool refused) {
  const auto hold = lock();
  notes_refused_ = refused;
}

void FakeFolder::set_age(const std::string& name, std::optional<double> seconds) {
  const auto hold = lock();
  entries_.at(name)->age = seconds;
}

void FakeFolder::set_room(std::optional<std::int64_t> bytes) {
  const auto hold = lock();
  room_ = bytes;
}

std::optional<std::string> FakeFolder::note_of(const std::string& name,
                                               const std::string& key) const {
  const auto hold = lock();
  const auto entry = entries_.find(name);
  if (entry == entries_.end()) return std::nullopt;
  const auto found = entry->second->notes.find(key);
  if (found == entry->second->notes.end()) return std::nullopt;
  return found->second;
}

void FakeFolder::set_note_of(const std::string& name, const std::string& key, std::string value) {
  const auto hold = lock();
  entries_.at(name)->notes[key] = std::move(value);
}

void FakeFolder::lock_results(std::vector<platform::LockResult> results) {
  const auto hold = lock();
  lock_results_ = std::move(results);
}

void FakeFolder::note(std::string call) {
  const auto hold = lock();
  // Recorded first, so a call that fails is in the list too.
  calls_.push_back(call);
  // The number counts from 1 and starts again after forget_calls(). The hook runs before the
  // failure lookup, so it can still plan a fault for this very call; if it makes a recorded call
  // itself, it is entered again.
  if (before_each_) before_each_(calls_.size(), call);
  if (const auto failure = failures_.find(call); failure != failures_.end()) {
    raise_fault(failure->second);
  }
}

void FakeFolder::after(const std::string& call) {
  const auto hold = lock();
  if (const auto action = actions_.find(call); action != actions_.end()) action->second();
}

std::vector<std::string> FakeFolder::calls() const {
  const auto hold = lock();
  return calls_;
}

void FakeFolder::forget_calls() {
  const auto hold = lock();
  calls_.clear();
}

std::vector<std::string> FakeFolder::changes() const {
  const auto hold = lock();
  static constexpr std::string_view k_changing[] = {
      "write ",    "truncate ", "adopt ",  "put_mode ", "apply_user_attributes ",
      "sync ",     "close ",    "delete ", "rename ",   "replace ",
      "exchange ", "set_note "};
  std::vector<std::string> found;
  for (const std::string& call : calls_) {
    for (std::string_view prefix : k_changing) {
      if (call.starts_with(prefix)) found.push_back(call);
    }
  }
  return found;
}

std::optional<std::string> FakeFolder::bytes(const std::string& name) const {
  const auto hold = lock();
  const auto entry = entries_.find(name);
  // Takes the exact spelling, unlike the opening calls, and gives no value for a directory as well
  // as for a missing name.
  if (entry == entries_.end() || entry->second->directory) return std::nullopt;
  return entry->second->bytes;
}

std::optional<platform::Permissions> FakeFolder::permissions(const std::string& name) const {
  const auto hold = lock();
  const auto entry = entries_.find(name);
  if (entry == entries_.end()) return std::nullopt;
  return entry->second->permissions;
}

std::map<std::string, std::string> FakeFolder::listing() const {
  const auto hold = lock();
  std::map<std::string, std::string> shown;
  for (const auto& [name, entry] : entries_) {
    shown[name] = entry->directory ? "dir" : "file:" + entry->bytes;
  }
  return shown;
}

std::vector<std::string> FakeFolder::matching(std::string_view name) const {
  const auto hold = lock();
  // An empty name or one with a wildcard finds nothing, so the opening calls don't expand
  // patterns.
  if (name.empty() || has_wildcard(name)) return {};
  std::vector<std::string> listed;
  for (const auto& [entry, node] : entries_) listed.push_back(entry);
  return platform::spellings_of(name, std::move(listed));
}

std::unique_ptr<platform::File> FakeFolder::open_input(std::string_view name) {
  const auto hold = lock();
  note("open_input " + std::string(name));
  const std::vector<std::string> found = matching(name);
  if (found.empty()) raise_fault(fault::k_fault_file_not_found);
  const std::shared_ptr<Node>& file = entries_.at(found.front());
  if (file->directory) raise_fault(fault::k_fault_access_error);
  // The open file gets the name as asked for, not the entry's spelling, so its later call texts
  // follow the caller's.
  return std::make_unique<OpenFile>(*this, std::string(name), file);
}

std::unique_ptr<platform::File> FakeFolder::open_output(std::string_view name) {
  const auto hold = lock();
  note("open_output " + std::string(name));
  const std::vector<std::string> found = matching(name);
  std::string made(name);
  // What an earlier run left is removed, unless the rules keep it; the new file takes its
  // spelling.
  if (!found.empty()) {
    const Node& left = *entries_.at(found.front());
    if (left.directory || left.read_only()) raise_fault(fault::k_fault_access_error);
    if (left.locked_by) raise_fault(fault::k_fault_file_in_use);
    if (!left.kept_for.empty()) {
      fault::Reason reason{
          fault::Act::remove, found.front(), {}, 0, fault::Refusal::owned_by_another};
      reason.owner = left.kept_for;
      raise_fault(fault::k_fault_access_error, std::move(reason));
    }
    made = found.front();
    entries_.erase(made);
  }
  add_file(made, "", 0600);
  return std::make_unique<OpenFile>(*this, std::string(name), entries_.at(made));
}

std::optional<std::int64_t> FakeFolder::room() noexcept {
  const auto hold = lock();
  return room_;
}

std::int64_t FakeFolder::size_of(std::string_view name) {
  const auto hold = lock();
  note("size_of " + std::string(name));
  for (const std::string& entry : matching(name)) {
    const std::shared_ptr<Node>& file = entries_.at(entry);
    if (file->normal()) return static_cast<std::int64_t>(file->bytes.size());
  }
  raise_fault(fault::k_fault_file_not_found);
}

std::string FakeFolder::lookup(std::string_view name) {
  const auto hold = lock();
  note("lookup " + std::string(name));
  for (const std::string& entry : matching(name)) {
    // Hidden, system and directory entries are passed over in favour of a later match; with none
    // left the result is an empty string.
    if (entries_.at(entry)->normal()) return platform::to_upper_ascii(entry);
  }
  return {};
}

std::optional<platform::FileIdentity> FakeFolder::identity_of(std::string_view name) {
  const auto hold = lock();
  note("identity " + std::string(name));
  const auto entry = entries_.find(std::string(name));
  if (entry != entries_.end()) return entry->second->identity();
  // A case-insensitive mount answers to another spelling of an entry as if it were a file of
  // its own.
  const std::vector<std::string> found = matching(name);
  if (!any_spelling_ || found.empty()) return std::nullopt;
  const platform::FileIdentity listed = entries_.at(found.front())->identity();
  // An entry with inode 5 answers as 1000005 on the same device. The two ranges stay apart as long
  // as fewer than a million numbers have been given out.
  return platform::FileIdentity{listed.device, listed.inode + k_other_spelling};
}

platform::LockResult FakeFolder::try_lock() {
  const auto hold = lock();
  note("lock");
  // Queued results are used up one for each call, in order; once they are gone the lock is
  // granted.
  if (lock_results_.empty()) return platform::LockResult::taken;
  const platform::LockResult result = lock_results_.front();
  lock_results_.erase(lock_results_.begin());
  return result;
}

std::vector<platform::ListedEntry> FakeFolder::entries_matching(
    std::span<const std::string_view> names) {
  const auto hold = lock();
  std::string call = "entries";
  for (std::string_view name : names) call.append(" ").append(name);
  note(call);
  std::vector<platform::ListedEntry> found;
  for (const auto& [name, entry] : entries_) {
    if (std::any_of(names.begin(), names.end(), [&name = name](std::string_view wanted) {
          return platform::equal_ignoring_case(name, wanted);
        })) {
      found.push_back({name, entry->normal(), entry->normal() && entry->read_only(), entry->kind(),
                       entry->normal() && entry->marked_read_only(),
                       entry->normal() ? entry->unchangeable : platform::Unchangeable::no});
    }
  }
  return found;
}

void FakeFolder::delete_file(std::string_view name) {
  const auto hold = lock();
  const std::string call = "delete " + std::string(name);
  note(call);
  // Only the map's hold on the node ends here; an open file can still read and write it.
  if (entries_.erase(std::string(name)) == 0) raise_fault(fault::k_fault_file_not_found);
  after(call);
}

void FakeFolder::rename(std::string_view old_name, std::string_view new_name) {
  const auto hold = lock();
  const std::string call = "rename " + std::string(old_name) + " " + std::string(new_name);
  note(call);
  if (!renameable(new_name) || !renameable(old_name)) raise_fault(fault::k_fault_bad_file_name);
  if (entries_.count(std::string(old_name)) == 0) raise_fault(fault::k_fault_file_not_found);
  // An existing target of any kind is refused, where replace() would take a file's place.
  if (entries_.count(std::string(new_name)) != 0) raise_fault(fault::k_fault_file_exists);
  // Moves the map entry with its node, so the inode number, lock and open files stay with the file
  // under its new name.
  auto moved = entries_.extract(std::string(old_name));
  moved.key() = std::string(new_name);
  entries_.insert(std::move(moved));
  after(call);
}

void FakeFolder::replace(std::string_view old_name, std::string_view new_name) {
  const auto hold = lock();
  const std::string call = "replace " + std::string(old_name) + " " + std::string(new_name);
  note(call);
  if (!renameable(new_name) || !renameable(old_name)) raise_fault(fault::k_fault_bad_file_name);
  if (entries_.count(std::string(old_name)) == 0) raise_fault(fault::k_fault_file_not_found);
  const auto taken = entries_.find(std::string(new_name));
  if (taken != entries_.end()) {
    // Checked before the erase, so a refused replacement leaves both entries in place.
    if (taken->second->directory) raise_fault(fault::k_fault_file_exists);
    entries_.erase(taken);
  }
  auto moved = entries_.extract(std::string(old_name));
  moved.key() = std::string(new_name);
  entries_.insert(std::move(moved));
  after(call);
}

bool FakeFolder::exchange(std::string_view first, std::string_view second) {
  const auto hold = lock();
  const std::string call = "exchange " + std::string(first) + " " + std::string(second);
  note(call);
  // A refusal is a return value, not a fault, and comes before the names are checked, so even
  // missing files give false.
  if (exchange_refused_) return false;
  if (!renameable(first) || !renameable(second)) raise_fault(fault::k_fault_bad_file_name);
  const auto one = entries_.find(std::string(first));
  const auto other = entries_.find(std::string(second));
  if (one == entries_.end() || other == entries_.end()) raise_fault(fault::k_fault_file_not_found);
  // The names stay and the nodes change places, taking bytes, permissions, inode numbers and locks
  // along.
  std::swap(one->second, other->second);
  after(call);
  return true;
}

void FakeFolder::sync() {
  const auto hold = lock();
  note("sync folder");
  after("sync folder");
}

}  // namespace ulpurge::test_support
