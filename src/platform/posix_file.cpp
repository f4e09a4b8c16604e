#include "platform/posix_file.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

#include "fault/fault.h"

namespace ulpurge::platform {
namespace {

using fault::Act;
using fault::IoKind;
using fault::raise_system_error;

// Pieces handed to the system in one call.
constexpr std::size_t k_pieces_per_call = k_pieces_per_write;
// writev refuses more than IOV_MAX pieces in one call.
static_assert(k_pieces_per_call <= IOV_MAX);

struct stat status_of(int fd, const std::string& name) {
  struct stat st {};
  if (retry_interrupted([&] { return ::fstat(fd, &st); }) != 0) {
    raise_system_error(errno, IoKind::other, Act::look_at, name);
  }
  return st;
}

}  // namespace

PosixFile::PosixFile(UniqueFd fd, IoKind close_kind, std::string name)
    : fd_(std::move(fd)), close_kind_(close_kind), name_(std::move(name)) {}

// pread leaves the descriptor's position alone. A short count is returned as it is, and 0 for a
// non-empty span means the end of the file.
std::size_t PosixFile::read(std::int64_t offset, std::span<char> into) {
  const ssize_t count =
      retry_interrupted([&] { return ::pread(fd_.get(), into.data(), into.size(), offset); });
  if (count < 0) raise_system_error(errno, IoKind::read, Act::read, name_);
  return static_cast<std::size_t>(count);
}

// Returns once all bytes of all pieces are handed over, in order; otherwise it raises, and part of
// the data may already be in the file.
void PosixFile::write(std::span<const Piece> pieces) {
  while (!pieces.empty()) {
    // Left unset beyond the entries filled here, which are all that writev reads.
    std::array<iovec, k_pieces_per_call> batch;
    const std::size_t count = std::min(pieces.size(), batch.size());
    for (std::size_t i = 0; i < count; ++i) {
      // writev only reads through this pointer, which iovec cannot declare const.
      batch[i] = iovec{const_cast<char*>(pieces[i].data), pieces[i].size};
    }
    pieces = pieces.subspan(count);
    // Everything before `first` is written or empty. Empty pieces have to be skipped: a call with
    // nothing but those would return 0, which is taken for a full disk below.
    std::size_t first = 0;
    for (;;) {
      while (first < count && batch[first].iov_len == 0) ++first;
      if (first == count) break;
      const ssize_t written = ::writev(fd_.get(), &batch[first], static_cast<int>(count - first));
      if (written < 0) {
        if (errno == EINTR) continue;
        raise_system_error(errno, IoKind::write, Act::write, name_);
      }
      // A regular file that takes nothing of a write has no room left.
      if (written == 0) {
        fault::raise_refusal(fault::k_fault_disk_full, Act::write, name_,
                             fault::Refusal::disk_full);
      }
      // Counted after each call, so written() includes what went out before a later failure.
      written_ += written;
      // What the system took is struck off the front; a short write goes on with the rest.
      for (auto left = static_cast<std::size_t>(written); left > 0;) {
        // With pieces of 5 and 10 bytes and 8 written, the first loses 5 and is passed, and the
        // second moves on by 3 and keeps 7 for the next call.
        iovec& piece = batch[first];
        const std::size_t taken = std::min(left, piece.iov_len);
        piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
        piece.iov_len -= taken;
        left -= taken;
        if (piece.iov_len == 0) ++first;
      }
    }
  }
}

bool PosixFile::on_disk() {
  if (on_disk_ < 0) {
    struct statfs fs {};
    on_disk_ =
        ::fstatfs(fd_.get(), &fs) == 0 && fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC;
  }
  return on_disk_ != 0;
}

void PosixFile::start_writeback() noexcept {
  if (written_ <= writeback_started_) return;
  // Only started: the one data sync before the rotation then finds it mostly done. A file
  // system that cannot is no failure.
  ::sync_file_range(fd_.get(), writeback_started_, written_ - writeback_started_,
                    SYNC_FILE_RANGE_WRITE);
  writeback_started_ = written_;
}

// The descriptor's position does not move, and written_ keeps its count.
void PosixFile::truncate() {
  if (retry_interrupted([&] { return ::ftruncate(fd_.get(), 0); }) != 0) {
    raise_system_error(errno, IoKind::write, Act::cut, name_);
  }
}

LockResult PosixFile::lock() {
  // The zeroed length means up to the end of the file, however far it grows, and F_OFD_SETLK
  // requires the process id to be zero. The lock belongs to the open file description, not the
  // process, and the call does not wait.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const int result = retry_interrupted([&] { return ::fcntl(fd_.get(), F_OFD_SETLK, &whole); });
  if (result == 0) return LockResult::taken;
  if (errno == EAGAIN || errno == EACCES) return LockResult::held_elsewhere;
  // No such locks on this file system (ENOLCK, EINVAL, EOPNOTSUPP, ...): the run goes on.
  return LockResult::unavailable;
}

std::int64_t PosixFile::size() {
  return static_cast<std::int64_t>(status_of(fd_.get(), name_).st_size);
}

FileIdentity PosixFile::identity() {
  const struct stat st = status_of(fd_.get(), name_);
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void PosixFile::sync() {
  const int result = retry_interrupted([&] { return ::fdatasync(fd_.get()); });
  if (result == 0 || errno == EINVAL) return;  // EINVAL: the file system has nothing to sync
  raise_system_error(errno, IoKind::write, Act::sync, name_);
}

void PosixFile::append_only() {
  // F_SETFL replaces the whole set of flags, so the present ones are read first and kept.
  const int flags = retry_interrupted([&] { return ::fcntl(fd_.get(), F_GETFL); });
  if (flags < 0 ||
      retry_interrupted([&] { return ::fcntl(fd_.get(), F_SETFL, flags | O_APPEND); }) != 0) {
    raise_system_error(errno, IoKind::other, Act::set_mode, name_);
  }
}

Permissions PosixFile::permissions() {
  const struct stat st = status_of(fd_.get(), name_);
  // The mask drops the file type and keeps the set-ID and sticky bits: 0100644 becomes 0644.
  return {st.st_mode & 07777u, st.st_uid, st.st_gid};
}

void PosixFile::adopt(const Permissions& wanted) {
  const Permissions own = permissions();
  // Only a privileged process may give a file away. Owner first: a change of owner clears the
  // set-user-ID and set-group-ID bits that the mode below puts back.
  bool owner_changed = false;
  if (own.owner != wanted.owner || own.group != wanted.group) {
    // When the full change is refused, the group alone is tried, with -1 leaving the owner as it
    // is. If both fail, the file keeps its owner and group and nothing is raised.
    owner_changed =
        retry_interrupted([&] { return ::fchown(fd_.get(), wanted.owner, wanted.group); }) == 0 ||
        retry_interrupted(
            [&] { return ::fchown(fd_.get(), static_cast<uid_t>(-1), wanted.group); }) == 0;
  }
  if (owner_changed || own.mode != wanted.mode) {
    // EPERM is let pass, so a caller that depends on the result has to read permissions() again.
    if (retry_interrupted([&] { return ::fchmod(fd_.get(), wanted.mode); }) != 0 &&
        errno != EPERM) {
      raise_system_error(errno, IoKind::other, Act::set_mode, name_);
    }
  }
}

namespace {

// The file's extended access control list, or null when it has none beyond its mode or its
// file system keeps none.
struct AclFree {
  void operator()(void* object) const { acl_free(object); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// Null makes access_list and access_entries come back empty; errors other than a lack of support
// are raised.
Acl extended_acl(int fd) {
  const int extended = retry_interrupted([&] { return acl_extended_fd(fd); });
  if (extended == 0) return nullptr;
  if (extended < 0) {
    if (errno == ENOTSUP || errno == ENOSYS) return nullptr;
    raise_system_error(errno);
  }
  Acl acl(acl_get_fd(fd));
  if (!acl) {
    if (errno == ENOTSUP) return nullptr;
    raise_system_error(errno);
  }
  return acl;
}

std::optional<AccessEntry::Tag> tag_of(acl_tag_t tag) {
  switch (tag) {
    case ACL_USER_OBJ:
      return AccessEntry::Tag::owner;
    case ACL_USER:
      return AccessEntry::Tag::user;
    case ACL_GROUP_OBJ:
      return AccessEntry::Tag::owning_group;
    case ACL_GROUP:
      return AccessEntry::Tag::group;
    case ACL_MASK:
      return AccessEntry::Tag::mask;
    case ACL_OTHER:
      return AccessEntry::Tag::other;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string PosixFile::access_list() {
  const Acl acl = extended_acl(fd_.get());
  if (!acl) return {};
  // The text is allocated by the library and released with acl_free, like the list; the return
  // below copies it first.
  const std::unique_ptr<char, AclFree> text(acl_to_text(acl.get(), nullptr));
  if (!text) raise_system_error(errno);
  return text.get();
}

std::vector<AccessEntry> PosixFile::access_entries() {
  std::vector<AccessEntry> entries;
  const Acl acl = extended_acl(fd_.get());
  if (!acl) return entries;
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag_type = ACL_UNDEFINED_TAG;
    acl_permset_t permissions = nullptr;
    if (acl_get_tag_type(entry, &tag_type) != 0 || acl_get_permset(entry, &permissions) != 0) {
      raise_system_error(errno);
    }
    const std::optional<AccessEntry::Tag> tag = tag_of(tag_type);
    // Entries of a kind that tag_of does not know are left out.
    if (!tag) continue;
    // The id stays 0 except for named users and groups, the only entries that carry a qualifier.
    AccessEntry taken{*tag, 0, acl_get_perm(permissions, ACL_WRITE) == 1};
    if (tag_type == ACL_USER || tag_type == ACL_GROUP) {
      const std::unique_ptr<void, AclFree> id(acl_get_qualifier(entry));
      if (!id) raise_system_error(errno);
      taken.id =
          tag_type == ACL_USER ? *static_cast<uid_t*>(id.get()) : *static_cast<gid_t*>(id.get());
    }
    entries.push_back(taken);
  }
  return entries;
}

void PosixFile::apply_access_list(std::string_view list) noexcept {
  try {
    // The copy supplies the terminating null that a view need not have. Text that does not parse
    // leaves the file unchanged.
    const Acl acl(acl_from_text(std::string(list).c_str()));
    if (acl) (void)retry_interrupted([&] { return acl_set_fd(fd_.get(), acl.get()); });
  } catch (const std::bad_alloc&) {
    // Reports nothing: the caller looks at what the file has after.
  }
}

namespace {

constexpr std::string_view k_user_namespace = "user.";
constexpr std::string_view k_own_namespace = "user.ulpurge.";

// Whether the attribute of that name travels with a file's data to its next generation.
bool carried(std::string_view name) {
  return name.starts_with(k_user_namespace) && !name.starts_with(k_own_namespace);
}

// Asks `call` with a buffer of the size it says it needs, for as long as the answer grows
// meanwhile (ERANGE). A file system that keeps no attributes gives nothing.
template <typename Call>
std::optional<std::string> sized_answer(Call call) {
  for (;;) {
    const ssize_t needed = retry_interrupted([&] { return call(nullptr, 0); });
    if (needed < 0) return std::nullopt;
    if (needed == 0) return std::string();
    std::string answer(static_cast<std::size_t>(needed), '\0');
    const ssize_t got = retry_interrupted([&] { return call(answer.data(), answer.size()); });
    if (got >= 0 && static_cast<std::size_t>(got) <= answer.size()) {
      answer.resize(static_cast<std::size_t>(got));
      return answer;
    }
    if (got >= 0 || errno != ERANGE) return std::nullopt;
  }
}

}  // namespace

std::vector<UserAttribute> PosixFile::user_attributes() {
  std::vector<UserAttribute> found;
  const int fd = fd_.get();
  const std::optional<std::string> names =
      sized_answer([fd](char* into, std::size_t size) { return ::flistxattr(fd, into, size); });
  if (!names) return found;
  // The names, each ended by a NUL.
  for (std::size_t at = 0; at < names->size();) {
    const std::size_t end = std::min(names->find('\0', at), names->size());
    const std::string name = names->substr(at, end - at);
    at = end + 1;
    if (!carried(name)) continue;
    const std::optional<std::string> value =
        sized_answer([fd, &name](char* into, std::size_t size) {
          return ::fgetxattr(fd, name.c_str(), into, size);
        });
    // One that went meanwhile is not carried.
    if (value) found.push_back({name, *value});
  }
  return found;
}

void PosixFile::apply_user_attributes(std::span<const UserAttribute> attributes) noexcept {
  try {
    for (const UserAttribute& had : user_attributes()) {
      const bool kept = std::any_of(attributes.begin(), attributes.end(),
                                    [&had](const UserAttribute& a) { return a.name == had.name; });
      if (!kept)
        (void)retry_interrupted([&] { return ::fremovexattr(fd_.get(), had.name.c_str()); });
    }
  } catch (const std::bad_alloc&) {
    // Reports nothing: the caller looks at what the file has after, where it matters.
  }
  for (const UserAttribute& attribute : attributes) {
    if (!carried(attribute.name)) continue;
    (void)retry_interrupted([&] {
      return ::fsetxattr(fd_.get(), attribute.name.c_str(), attribute.value.data(),
                         attribute.value.size(), 0);
    });
  }
}

void PosixFile::put_mode(std::uint32_t mode) noexcept {
  (void)retry_interrupted([&] { return ::fchmod(fd_.get(), mode); });
}

// The copy shares the position, the status flags and any lock taken by lock() with this file, but
// counts its own written() from 0. Null when the system grants no descriptor.
std::unique_ptr<File> PosixFile::duplicate() noexcept {
  UniqueFd copy(retry_interrupted([&] { return ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0); }));
  if (copy.get() < 0) return nullptr;
  return std::unique_ptr<File>(new (std::nothrow) PosixFile(std::move(copy), close_kind_, name_));
}

std::optional<double> PosixFile::seconds_since_change() noexcept {
  struct stat st {};
  timespec now{};
  if (::fstat(fd_.get(), &st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) return {};
  return static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
         static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
}

std::optional<std::string> PosixFile::note(std::string_view key) noexcept {
  try {
    const std::string name = "user." + std::string(key);
    std::string value(256, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
      const ssize_t got = ::fgetxattr(fd_.get(), name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        return value;
      }
      if (errno != ERANGE) return {};
      const ssize_t wanted = ::fgetxattr(fd_.get(), name.c_str(), nullptr, 0);
      if (wanted < 0) return {};
      value.resize(static_cast<std::size_t>(wanted) + 1);
    }
  } catch (const std::bad_alloc&) {
  }
  return {};
}

bool PosixFile::set_note(std::string_view key, std::string_view value) noexcept {
  try {
    const std::string name = "user." + std::string(key);
    if (::fsetxattr(fd_.get(), name.c_str(), value.data(), value.size(), 0) != 0) {
      ::fremovexattr(fd_.get(), name.c_str());
      return false;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The note is metadata: a full sync takes it to the disk with the data.
  return retry_interrupted([&] { return ::fsync(fd_.get()); }) == 0 || errno == EINVAL;
}

void PosixFile::close() {
  // close_now hands back the error number itself, 0 for success, so errno is not consulted.
  if (const int err = fd_.close_now(); err != 0) {
    raise_system_error(err, close_kind_, Act::close, name_);
  }
}

}  // namespace ulpurge::platform
