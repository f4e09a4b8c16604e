#include "platform/posix_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>

#include "fault/fault.h"

namespace ulpurge::platform {
namespace {

using fault::IoKind;
using fault::raise_system_error;

// Pieces handed to the system in one call.
constexpr std::size_t k_pieces_per_call = k_pieces_per_write;
static_assert(k_pieces_per_call <= IOV_MAX);

struct stat status_of(int fd) {
  struct stat st {};
  if (retry_interrupted([&] { return ::fstat(fd, &st); }) != 0) raise_system_error(errno);
  return st;
}

}  // namespace

PosixFile::PosixFile(UniqueFd fd, IoKind close_kind)
    : fd_(std::move(fd)), close_kind_(close_kind) {}

std::size_t PosixFile::read(std::int64_t offset, std::span<char> into) {
  const ssize_t count =
      retry_interrupted([&] { return ::pread(fd_.get(), into.data(), into.size(), offset); });
  if (count < 0) raise_system_error(errno, IoKind::read);
  return static_cast<std::size_t>(count);
}

void PosixFile::write(std::span<const Piece> pieces) {
  while (!pieces.empty()) {
    // Left unset beyond the entries filled here, which are all that writev reads.
    std::array<iovec, k_pieces_per_call> batch;
    const std::size_t count = std::min(pieces.size(), batch.size());
    for (std::size_t i = 0; i < count; ++i) {
      batch[i] = iovec{const_cast<char*>(pieces[i].data), pieces[i].size};
    }
    pieces = pieces.subspan(count);
    std::size_t first = 0;
    for (;;) {
      while (first < count && batch[first].iov_len == 0) ++first;
      if (first == count) break;
      const ssize_t written = ::writev(fd_.get(), &batch[first], static_cast<int>(count - first));
      if (written < 0) {
        if (errno == EINTR) continue;
        raise_system_error(errno, IoKind::write);
      }
      // A regular file that takes nothing of a write has no room left.
      if (written == 0) fault::raise_fault(fault::k_fault_disk_full);
      written_ += written;
      // What the system took is struck off the front; a short write goes on with the rest.
      for (auto left = static_cast<std::size_t>(written); left > 0;) {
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

void PosixFile::truncate() {
  if (retry_interrupted([&] { return ::ftruncate(fd_.get(), 0); }) != 0) {
    raise_system_error(errno, IoKind::write);
  }
}

LockResult PosixFile::lock() {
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
  return static_cast<std::int64_t>(status_of(fd_.get()).st_size);
}

FileIdentity PosixFile::identity() {
  const struct stat st = status_of(fd_.get());
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void PosixFile::sync() {
  const int result = retry_interrupted([&] { return ::fdatasync(fd_.get()); });
  if (result == 0 || errno == EINVAL) return;  // EINVAL: the file system has nothing to sync
  raise_system_error(errno, IoKind::write);
}

void PosixFile::append_only() {
  const int flags = retry_interrupted([&] { return ::fcntl(fd_.get(), F_GETFL); });
  if (flags < 0 ||
      retry_interrupted([&] { return ::fcntl(fd_.get(), F_SETFL, flags | O_APPEND); }) != 0) {
    raise_system_error(errno);
  }
}

Permissions PosixFile::permissions() {
  const struct stat st = status_of(fd_.get());
  return {st.st_mode & 07777u, st.st_uid, st.st_gid};
}

void PosixFile::adopt(const Permissions& wanted) {
  const Permissions own = permissions();
  // Only a privileged process may give a file away. Owner first: a change of owner clears the
  // set-user-ID and set-group-ID bits that the mode below puts back.
  bool owner_changed = false;
  if (own.owner != wanted.owner || own.group != wanted.group) {
    owner_changed =
        retry_interrupted([&] { return ::fchown(fd_.get(), wanted.owner, wanted.group); }) == 0 ||
        retry_interrupted(
            [&] { return ::fchown(fd_.get(), static_cast<uid_t>(-1), wanted.group); }) == 0;
  }
  if (owner_changed || own.mode != wanted.mode) {
    if (retry_interrupted([&] { return ::fchmod(fd_.get(), wanted.mode); }) != 0 &&
        errno != EPERM) {
      raise_system_error(errno);
    }
  }
}

namespace {
constexpr const char* k_access_list_attribute = "system.posix_acl_access";
}  // namespace

std::string PosixFile::access_list() {
  for (;;) {
    const ssize_t size = retry_interrupted(
        [&] { return ::fgetxattr(fd_.get(), k_access_list_attribute, nullptr, 0); });
    if (size < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return {};
      raise_system_error(errno);
    }
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = retry_interrupted(
        [&] { return ::fgetxattr(fd_.get(), k_access_list_attribute, list.data(), list.size()); });
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      return list;
    }
    // ERANGE: the list grew in between; ask again.
    if (errno != ERANGE) raise_system_error(errno);
  }
}

void PosixFile::take_access_list(std::string_view list) noexcept {
  (void)retry_interrupted(
      [&] { return ::fsetxattr(fd_.get(), k_access_list_attribute, list.data(), list.size(), 0); });
}

void PosixFile::put_mode(std::uint32_t mode) noexcept {
  (void)retry_interrupted([&] { return ::fchmod(fd_.get(), mode); });
}

std::unique_ptr<File> PosixFile::duplicate() noexcept {
  UniqueFd copy(retry_interrupted([&] { return ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0); }));
  if (copy.get() < 0) return nullptr;
  return std::unique_ptr<File>(new (std::nothrow) PosixFile(std::move(copy), close_kind_));
}

void PosixFile::close() {
  if (const int err = fd_.close_now(); err != 0) raise_system_error(err, close_kind_);
}

}  // namespace ulpurge::platform
