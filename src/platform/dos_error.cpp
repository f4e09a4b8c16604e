#include "platform/dos_error.h"

#include <cerrno>

namespace ulpurge::platform {

std::uint8_t dos_error_for_errno(int err, IoKind kind) {
  switch (err) {
    case ENOENT:
      return k_dos_file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
      return k_dos_path_not_found;
    case EMFILE:
    case ENFILE:
      return k_dos_too_many_open_files;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case ELOOP:   // a symbolic link where the program refuses one
    case EEXIST:  // a name already taken: a refused rename
      return k_dos_access_denied;
    case EBADF:
      return k_dos_invalid_handle;
    case ENOMEM:
      return k_dos_insufficient_memory;
    case EXDEV:
      return k_dos_not_same_device;
    case EROFS:
      return k_dos_write_protected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return k_dos_drive_not_ready;
    case EIO:
      if (kind == IoKind::write) return k_dos_write_fault;
      if (kind == IoKind::read) return k_dos_read_fault;
      return k_dos_general_failure;
    case EBUSY:
    case ETXTBSY:
      return k_dos_sharing_violation;
    default:
      // Anything unforeseen stays visible as a general failure.
      return k_dos_general_failure;
  }
}

}  // namespace ulpurge::platform
