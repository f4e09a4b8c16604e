#pragma once
// The board's folder: the DOS-like file calls a run makes, behind one interface. The real
// folder (posix_folder.h) is the only place where files are opened, read, written, renamed
// and synced; tests put an in-memory folder in its place that keeps a record of every call.
// Every call raises the fault of its failure.
//
// A name stands for the entry of exactly that name and for every entry that equals it
// ignoring ASCII letter case (a DOS emulator may keep the board's files in lower case); the
// exact entry comes first, the others follow in name order. Names with the wildcards '?' or
// '*' are not expanded and match nothing. A normal file is a plain file that is neither
// hidden nor system by its DOS attributes (dos_attributes.h); it is read-only when its owner
// write bit is clear or its read-only attribute is set.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ulpurge::platform {

// What an attempt at the folder's lock came to.
enum class LockResult {
  taken,           // this run holds it until the process ends
  held_elsewhere,  // another run holds it; a later attempt may take it
  unavailable,     // the folder cannot be locked here (no lock on its file system): go on
};

// One piece of a gathered write: bytes that stay where they are until the write returns.
struct Piece {
  const char* data = nullptr;
  std::size_t size = 0;
};

// Which file of the file system an open file or an entry is, so that a name can be checked
// to still stand for the file that was opened by it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What holds a name in the folder, so that a refusal can say what is in the way.
enum class EntryKind : std::uint8_t {
  file,    // a plain file that its DOS attributes leave normal
  hidden,  // a plain file marked hidden
  system,  // a plain file marked as the system's, a directory's or a volume label's
  directory,
  symbolic_link,
  fifo,
  other,  // a device or a socket
};

// What the file system itself keeps a file from, whoever asks (its inode flags).
enum class Unchangeable : std::uint8_t {
  no,
  immutable,    // no change at all, no rename, no removal (chattr +i)
  append_only,  // written only at its end, never renamed or removed (chattr +a)
};

// An entry of the folder as its listing shows it, whatever kind of entry it is.
struct ListedEntry {
  std::string name;
  bool normal = false;     // a normal file
  bool read_only = false;  // for a normal file: its owner write bit is clear or it is marked so
  EntryKind kind = EntryKind::file;
  bool marked_read_only = false;  // for a normal file: its read-only attribute is set
  Unchangeable unchangeable = Unchangeable::no;  // for a normal file
};

// One of a file's extended attributes in the user namespace: its full name and its value.
struct UserAttribute {
  std::string name;  // "user.DOSATTRIB"
  std::string value;
  friend bool operator==(const UserAttribute&, const UserAttribute&) = default;
};

// The most pieces one system call takes (IOV_MAX on Linux): a writer that gathers no more than
// this hands each batch over in one call.
inline constexpr std::size_t k_pieces_per_write = 1024;

// Who may do what with a file.
struct Permissions {
  std::uint32_t mode = 0;  // the permission bits, 07777 at most
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

// One entry of a file's access control list: whom it names and whether it lets them write.
struct AccessEntry {
  enum class Tag { owner, user, owning_group, group, mask, other };
  Tag tag = Tag::other;
  std::uint32_t id = 0;  // the user or group that a user or group entry names
  bool write = false;
  friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

// An open file of the folder. Destroying it lets go of the file without reporting anything;
// close() is the close that reports.
class File {
 public:
  virtual ~File() = default;

  // Up to `into.size()` bytes from `offset` on; fewer only at the end of the file, none past
  // it.
  virtual std::size_t read(std::int64_t offset, std::span<char> into) = 0;
  // Appends the pieces in their order. When the disk is full (61) or the write is refused,
  // the file holds exactly the part that the system took.
  virtual void write(std::span<const Piece> pieces) = 0;
  // Cuts the file to nothing.
  virtual void truncate() = 0;
  // How many bytes the writes through this handle have put into the file.
  virtual std::int64_t written() const = 0;
  // One attempt at an exclusive lock on the file, held by this open file until it is closed,
  // so that two runs never write one work file at once where the folder cannot be locked.
  virtual LockResult lock() = 0;
  // The file's recorded length.
  virtual std::int64_t size() = 0;
  virtual FileIdentity identity() = 0;
  // Forces the file's data to stable storage; a file system that cannot is no failure.
  virtual void sync() = 0;
  // Whether the file's data goes to a disk (not a file system that keeps it in memory): its
  // writes are then best made in whole pages, gathered, with the writeback started behind them.
  virtual bool on_disk() { return false; }
  // Starts the system writing what was written so far to the disk, without waiting for it.
  virtual void start_writeback() noexcept {}
  // From now on every write goes to the end of the file as it is at that moment, whoever else
  // appends to it too: the file has become a log that the board writes to as well.
  virtual void append_only() = 0;

  virtual Permissions permissions() = 0;
  // Takes on the owner and group of `wanted` where the process may (a failure there is no
  // reason to stop), then its permission bits, unless the file belongs to someone whose mode
  // the process may not change: such a file is usable as it is.
  virtual void adopt(const Permissions& wanted) = 0;
  // The file's access control list in a form that apply_access_list takes (the system's text
  // form), or the empty text when it has none beyond its mode or the file system keeps none.
  virtual std::string access_list() = 0;
  // The entries of that list; none when it is empty. A file kind that keeps no list has none.
  virtual std::vector<AccessEntry> access_entries() { return {}; }
  // Gives the file that access control list, where the process may; reports nothing, for the
  // caller looks at what the file has after.
  virtual void apply_access_list(std::string_view list) noexcept = 0;
  // The file's extended attributes in the user namespace (the DOS attributes among them), but
  // for the program's own (user.ulpurge.*); none where the file system keeps none.
  virtual std::vector<UserAttribute> user_attributes() { return {}; }
  // Makes those the file's attributes of the user namespace: each is set, and every other one
  // it has is removed, but for the program's own (user.ulpurge.*), which belong to the file
  // they were set on and are neither carried nor removed. As well as it can, reporting
  // nothing, as apply_access_list.
  virtual void apply_user_attributes(std::span<const UserAttribute> attributes) noexcept {
    (void)attributes;
  }
  // Sets the permission bits as well as it can, reporting nothing.
  virtual void put_mode(std::uint32_t mode) noexcept = 0;
  // A second handle on the same open file that stays usable when this one is closed, or null
  // when none can be had.
  virtual std::unique_ptr<File> duplicate() noexcept = 0;

  // How long ago the file's data last changed (its modification time against the clock), in
  // seconds; nothing where the file system does not say. Never raises.
  virtual std::optional<double> seconds_since_change() noexcept { return {}; }
  // A short note the program keeps with the file itself (an extended attribute in the user
  // space, named `key`), or nothing when it has none or its file system keeps no notes.
  // Never raises.
  virtual std::optional<std::string> note(std::string_view /*key*/) noexcept { return {}; }
  // Gives the file the note, replacing one of that key, and forces the note and the file's
  // data to stable storage. False, with any old note of that key removed where it can be,
  // when the file system keeps no notes or refuses this one.
  virtual bool set_note(std::string_view /*key*/, std::string_view /*value*/) noexcept {
    return false;
  }

  // Closes the file; nothing but destruction may follow. A refused close raises its fault.
  virtual void close() = 0;
};

class Folder {
 public:
  virtual ~Folder() = default;

  // For reading, the first entry that `name` stands for. Anything but a plain file (a
  // symbolic link, a directory, a FIFO, a device) is refused with 75 before anything is read,
  // without waiting for a FIFO's writer: a link named as the board's log could show a run with
  // more rights than the board's user a file that user may not read.
  virtual std::unique_ptr<File> open_input(std::string_view name) = 0;
  // For writing, in the safe form: a new, empty file of that name that this call made and that
  // no other open file shares, which only its owner may read or write until it is given a
  // log's mode. The work file's name is predictable, and in a folder others may write, a file
  // planted there and held open would let its planter read every kept line and, once it is the
  // log, write into it. So the first entry that `name` stands for, left by an earlier run, is
  // removed first, and the new file takes its spelling. That entry is refused, with nothing
  // changed: with 75 when it is not a plain file (a symbolic link is never followed), has a
  // second name (a hard link), or is read-only (root included), each known before it is
  // opened; with 70 when another open file holds its lock (another run writes it); and with 75
  // when this process may not remove it (a folder with the sticky bit and another user's
  // file: the reason names that user).
  virtual std::unique_ptr<File> open_output(std::string_view name) = 0;

  // The bytes that a process like this one may still write to the folder's file system, where
  // the file system says; nothing where it does not. Never raises.
  virtual std::optional<std::int64_t> room() noexcept { return {}; }

  // The recorded length of the first normal file that `name` stands for (the one lookup
  // names), taken without reading the file: a hidden file or a directory that comes first in
  // the spellings is passed over, as lookup passes it over. 53 when there is none; refused as
  // open_input refuses when the entry is no plain file by the time it is opened.
  virtual std::int64_t size_of(std::string_view name) = 0;

  // The name of the first normal file that `name` stands for, upper-cased as DOS would hold
  // it and without its directory part, or the empty text when there is none. Never raises:
  // any failure of the search counts as no file.
  virtual std::string lookup(std::string_view name) = 0;
  // The identity of the entry of exactly this name, not following a symbolic link; nothing
  // when there is none.
  virtual std::optional<FileIdentity> identity_of(std::string_view name) = 0;

  // Whether the user of that number belongs to the group of that number, as its primary group
  // or one of its others; false for a user the system does not know.
  virtual bool in_group(std::uint32_t user, std::uint32_t group) = 0;

  // One attempt at the exclusive lock of the folder itself (no file is made for it), which
  // keeps a second run out of the board's files until this process ends. It covers runs of
  // this program only: the board takes no lock.
  virtual LockResult try_lock() = 0;

  // Every entry whose name equals one of `names` ignoring letter case, spelled as the folder
  // lists it, in name order: the one query the backup rotation's checks are made on. Each
  // entry is listed once, however many spellings the file system answers to.
  virtual std::vector<ListedEntry> entries_matching(std::span<const std::string_view> names) = 0;

  // Deletes the entry of exactly this name, a plain file this run made. Raises 53 when it is
  // gone and the mapped fault for a refusal.
  virtual void delete_file(std::string_view name) = 0;

  // Gives the entry of exactly the name `old_name` the name `new_name`. Raises 64 for a name
  // over 127 characters or with a wildcard (the new name is tested first), 53 when the old
  // name is missing, 58 when the new name is taken (by any kind of entry), 74 across file
  // systems, 76 for a missing directory in the new name; any other refusal gives its mapped
  // fault, with 75 raised as 58. Never replaces an entry.
  virtual void rename(std::string_view old_name, std::string_view new_name) = 0;
  // Gives the entry of exactly the name `old_name` the name `new_name`, replacing whatever
  // file had that name in the same step, so that `new_name` never stands empty. Raises as
  // rename does, but for a taken name.
  virtual void replace(std::string_view old_name, std::string_view new_name) = 0;
  // Gives the entries of exactly the names `first` and `second` each other's names in one
  // step, so that neither name stands empty at any moment. False, with nothing changed, where
  // the file system cannot do that (FAT and some network file systems refuse it); any other
  // refusal raises as rename does.
  virtual bool exchange(std::string_view first, std::string_view second) = 0;
  // Forces the folder's own entries (the renames done in it) to stable storage. Best effort:
  // the renames have been done either way.
  virtual void sync() = 0;
};

}  // namespace ulpurge::platform
