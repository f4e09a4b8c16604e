#pragma once
// The board's folder in memory, for unit tests: files and directories with their bytes, modes,
// owners and DOS attributes, kept to the contract of platform::Folder (the lookup rules, the
// refusals and their faults, renames that never replace), and an ordered record of every call
// made on the folder and on the files opened from it, so that a test can show in which order
// the run did its work: what was synced before which rename, say. Nothing is ever lost here,
// so a sync only shows in the record.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"

namespace ulpurge::test_support {

class FakeFolder final : public platform::Folder {
 public:
  FakeFolder();
  ~FakeFolder() override;
  FakeFolder(const FakeFolder&) = delete;
  FakeFolder& operator=(const FakeFolder&) = delete;

  // A folder holding what this one holds now, entry for entry, as a run that was killed left
  // it: nothing recorded, no failure or action set.
  std::unique_ptr<FakeFolder> left_behind() const;

  // Setting the folder up; none of these is recorded.
  void add_file(const std::string& name, std::string bytes, std::uint32_t mode = 0644);
  void add_directory(const std::string& name);
  void set_attributes(const std::string& name, std::uint8_t attributes);
  void set_owner(const std::string& name, std::uint32_t owner, std::uint32_t group);
  // The file's access control list.
  void set_access_list(const std::string& name, std::vector<platform::AccessEntry> list);
  // As for a process that may not give files away: adopt sets the mode only, and an access
  // control list cannot be set either.
  void refuse_owner_change(bool refused = true);
  // A descriptor on the file of exactly that name, as the board holds one on its log: its
  // writes and closes are recorded, its open is not.
  std::unique_ptr<platform::File> open_as_board(const std::string& name);
  // Another run holds the file's lock.
  void lock_elsewhere(const std::string& name);
  // The file belongs to `owner`, another user, in a folder that lets only a file's owner
  // remove it (the sticky bit): open_output cannot remove it.
  void keep_from_removal(const std::string& name, std::string owner);
  // What the file system's flags keep the file from.
  void set_unchangeable(const std::string& name, platform::Unchangeable unchangeable);
  // The file's extended attributes of the user namespace.
  void set_user_attributes(const std::string& name, std::vector<platform::UserAttribute> list);
  std::vector<platform::UserAttribute> user_attributes(const std::string& name) const;
  // Makes the user a member of the group.
  void add_member(std::uint32_t user, std::uint32_t group);
  // A file may hold this many bytes at most; a write beyond it takes what fits and raises 61.
  void set_capacity(const std::string& name, std::size_t bytes);

  // The call whose record is exactly `call` raises `fault` instead of doing its work, every
  // time it is made (it is still recorded).
  void fail(std::string call, int fault);
  // Runs `action` each time the call whose record is exactly `call` has been made (after its
  // work), as another program would act meanwhile: the board appending to its log during the
  // work file's sync, say.
  void on_call(std::string call, std::function<void()> action);
  // Runs `action` as each call is made, before its work, with the call's number in the
  // record (from 1) and its record: a run cut at any call, or a failure of any call, by
  // raising there.
  void before_each_call(std::function<void(std::size_t number, const std::string& call)> action);
  // What another program does to a file: appends to it, or puts a new file in its place
  // (files open on the old one keep it).
  void append(const std::string& name, std::string_view bytes);
  void put_in_place(const std::string& name, std::string bytes);
  // As a case-insensitive mount (FAT through FUSE, say): identity_of answers for every spelling
  // of an entry, with an inode number of its own for each spelling but the listed one.
  void answer_any_spelling(bool answers = true);
  // Whether the file system can give two entries each other's names in one step; when not,
  // exchange answers false (recorded all the same).
  void refuse_exchange(bool refused = true);
  // As a file system that keeps no notes with its files (FAT, say): set_note answers false.
  void refuse_notes(bool refused = true);
  // How long ago the file last changed, as seconds_since_change answers for it (nothing: the
  // file system does not say, as at first).
  void set_age(const std::string& name, std::optional<double> seconds);
  // What room() answers: the bytes left on the file system, or nothing.
  void set_room(std::optional<std::int64_t> bytes);
  // The note of that key kept with the file of exactly that name, and one put there as
  // another program (a sysop's tool) would.
  std::optional<std::string> note_of(const std::string& name, const std::string& key) const;
  void set_note_of(const std::string& name, const std::string& key, std::string value);
  // What each attempt at the folder's lock gives, in turn; once they are used up, the lock is
  // taken.
  void lock_results(std::vector<platform::LockResult> results);

  // The record, one line a call in the order made: "open_input UPLOADLG.DEF", "read
  // UPLOADLG.DEF 0", "write TEMPUP.$$D 30" (the bytes written), "truncate", "size", "sync",
  // "permissions", "adopt TEMPUP.$$D 0640", "put_mode TEMPUP.$$D 0600", "duplicate",
  // "close" (each with the name the file was opened by), "append_only" (each with the name the file
  // was opened by), "lookup uploadlg.bak", "identity UPLOADLG.DEF", "lock", "entries UPLOADLG.DEF
  // UPLOADLG.BAK TEMPUP.$$D", "user_attributes UPLOADLG.DEF", "apply_user_attributes
  // TEMPUP.$$D", "rename UPLOADLG.DEF UPLOADLG.BAK", "replace TEMPUP.$$D UPLOADLG.BAK",
  // "exchange TEMPUP.$$D UPLOADLG.DEF", "sync folder", "note UPLOADLG.DEF" and "set_note
  // UPLOADLG.DEF" (a note read or set, by the name the file was opened by).
  std::vector<std::string> calls() const;
  // The calls that change or secure what is on the disk, in order: writes, truncations,
  // mode changes, syncs, closes, renames, replacements and exchanges; no reads,
  // lookups or sizes.
  std::vector<std::string> changes() const;
  void forget_calls();

  // The bytes of the file of exactly that name, or nothing when there is none.
  std::optional<std::string> bytes(const std::string& name) const;
  std::optional<platform::Permissions> permissions(const std::string& name) const;
  // Every entry: "file:" and its bytes, or "dir".
  std::map<std::string, std::string> listing() const;

  std::unique_ptr<platform::File> open_input(std::string_view name) override;
  std::unique_ptr<platform::File> open_output(std::string_view name) override;
  std::optional<std::int64_t> room() noexcept override;
  std::int64_t size_of(std::string_view name) override;  // recorded as "size_of UPLOADLG.BAK"
  std::string lookup(std::string_view name) override;
  std::optional<platform::FileIdentity> identity_of(std::string_view name) override;
  bool in_group(std::uint32_t user, std::uint32_t group) override;
  platform::LockResult try_lock() override;
  std::vector<platform::ListedEntry> entries_matching(
      std::span<const std::string_view> names) override;
  void delete_file(std::string_view name) override;
  void rename(std::string_view old_name, std::string_view new_name) override;
  void replace(std::string_view old_name, std::string_view new_name) override;
  bool exchange(std::string_view first, std::string_view second) override;
  void sync() override;

 private:
  struct Node;
  class OpenFile;

  // The output file's writes are made on a thread of their own: every call, on the folder or
  // on a file of it, holds the folder's lock.
  std::unique_lock<std::recursive_mutex> lock() const {
    return std::unique_lock<std::recursive_mutex>(mutex_);
  }
  // Records the call, then raises its fault if the test asked for one.
  void note(std::string call);
  // Runs the action set for the call, if any.
  void after(const std::string& call);

  // The entries that `name` stands for, exact first, then the others in name order.
  std::vector<std::string> matching(std::string_view name) const;
  Node& node(const std::string& name) const;

  std::map<std::string, std::shared_ptr<Node>> entries_;
  std::map<std::string, int> failures_;
  std::map<std::string, std::function<void()>> actions_;
  std::function<void(std::size_t, const std::string&)> before_each_;
  std::vector<platform::LockResult> lock_results_;
  bool exchange_refused_ = false;
  bool notes_refused_ = false;
  std::optional<std::int64_t> room_;
  bool owner_change_refused_ = false;
  bool any_spelling_ = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> members_;
  // Each file made gets an inode number of its own.
  std::uint64_t next_inode_ = 1;
  std::vector<std::string> calls_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace ulpurge::test_support
