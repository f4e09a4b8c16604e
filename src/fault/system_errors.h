#pragma once
// What a failed system call becomes: each errno the DOS error code it stands for, each DOS
// code the fault the board's original system raised for it, so that a failure is the same
// fault it would have been there. The whole policy is here: what counts as a full disk and
// what a refused rename is.

#include <cstdint>
#include <string_view>

#include "fault/fault.h"

namespace ulpurge::fault {

// What the failed call was doing, which decides what some errors stand for.
enum class IoKind {
  other,
  read,
  write,   // data on its way to the disk: write, truncate, sync, and the close after them
  rename,  // giving an entry a new name
};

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

// The DOS error code for an errno; `kind` decides what EIO is. The full-disk errors are no
// DOS error: see is_disk_full.
std::uint8_t dos_error_for_errno(int err, IoKind kind = IoKind::other);

// The fault for a DOS error code (the extended error code of the failed call).
int fault_for_dos_error(std::uint8_t code);

// ENOSPC, EDQUOT and EFBIG: data that found no room. A write reports them as a short count,
// which the board's system raised as a full disk (61).
bool is_disk_full(int err);

// The fault for a failed call: a full disk while writing is 61; a refused rename means the
// new name cannot be had, which the board's system reported as an existing file (58);
// anything else goes through its DOS error code.
int fault_for_errno(int err, IoKind kind = IoKind::other);

// Raises fault_for_errno(err, kind), with `err` kept as the fault's system error.
[[noreturn]] void raise_system_error(int err, IoKind kind = IoKind::other);
// The same, with the reason: `act` on `name` (and `to`, for a rename or an exchange) met `err`.
[[noreturn]] void raise_system_error(int err, IoKind kind, Act act, std::string_view name,
                                     std::string_view to = {});

}  // namespace ulpurge::fault
