#pragma once
// The DOS error code that a Linux errno stands for, so that a failed system call becomes the
// same fault it would have been on the board's original system.

#include <cstdint>

namespace ulpurge::platform {

enum class IoKind { other, read, write };

inline constexpr std::uint8_t k_dos_file_not_found = 0x02;
inline constexpr std::uint8_t k_dos_path_not_found = 0x03;
inline constexpr std::uint8_t k_dos_too_many_open_files = 0x04;
inline constexpr std::uint8_t k_dos_access_denied = 0x05;
inline constexpr std::uint8_t k_dos_invalid_handle = 0x06;
inline constexpr std::uint8_t k_dos_insufficient_memory = 0x08;
inline constexpr std::uint8_t k_dos_not_same_device = 0x11;
inline constexpr std::uint8_t k_dos_write_protected = 0x13;
inline constexpr std::uint8_t k_dos_drive_not_ready = 0x15;
inline constexpr std::uint8_t k_dos_write_fault = 0x1D;
inline constexpr std::uint8_t k_dos_read_fault = 0x1E;
inline constexpr std::uint8_t k_dos_general_failure = 0x1F;
inline constexpr std::uint8_t k_dos_sharing_violation = 0x20;

// `kind` tells whether the failed call was reading or writing, which decides what EIO is.
// ENOSPC, EDQUOT and EFBIG are not errors here: a write reports them as a short count.
std::uint8_t dos_error_for_errno(int err, IoKind kind = IoKind::other);

}  // namespace ulpurge::platform
