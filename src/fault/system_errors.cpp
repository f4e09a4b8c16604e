#include "fault/system_errors.h"

#include <array>
#include <cerrno>

#include "fault/fault.h"

namespace ulpurge::fault {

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

int fault_for_dos_error(std::uint8_t code) {
  // Indexed by the DOS error code 00h to 21h; every code above 21h is an access error.
  static constexpr std::array<int, 0x22> k_table = {
      51,           // 00h no error reported
      75,           // 01h function number invalid
      53,           // 02h file not found
      76,           // 03h path not found
      67,           // 04h too many open files
      75,           // 05h access denied
      51,           // 06h invalid handle
      241,          // 07h memory control blocks destroyed
      7,            // 08h insufficient memory
      241,          // 09h memory block address invalid
      241,          // 0Ah environment invalid
      51,  51, 51,  // 0Bh-0Dh format, access code, data invalid
      68,           // 0Eh reserved
      68,           // 0Fh invalid drive
      75,           // 10h attempt to remove the current directory
      74,           // 11h not the same device
      53,           // 12h no more files
      70,           // 13h disk write-protected
      68,           // 14h unit not recognised
      71,           // 15h drive not ready
      51,           // 16h command not recognised
      72,           // 17h data error (CRC)
      51,           // 18h bad request structure length
      72,  72, 72,  // 19h-1Bh seek, media type, sector not found
      27,           // 1Ch printer out of paper
      72,  72,      // 1Dh, 1Eh write fault, read fault
      57,           // 1Fh general failure
      70,  70,      // 20h, 21h sharing violation, lock violation
  };
  return code < k_table.size() ? k_table[code] : 75;
}

bool is_disk_full(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

int fault_for_errno(int err, IoKind kind) {
  if (kind == IoKind::write && is_disk_full(err)) return k_fault_disk_full;
  const int fault = fault_for_dos_error(dos_error_for_errno(err, kind));
  if (kind == IoKind::rename && fault == k_fault_access_error) return k_fault_file_exists;
  return fault;
}

void raise_system_error(int err, IoKind kind) {
  raise_fault(fault_for_errno(err, kind), Reason{Act::none, {}, {}, err, Refusal::none});
}

void raise_system_error(int err, IoKind kind, Act act, std::string_view name, std::string_view to) {
  raise_fault(fault_for_errno(err, kind),
              Reason{act, std::string(name), std::string(to), err, Refusal::none});
}

}  // namespace ulpurge::fault
