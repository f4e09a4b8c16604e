/*
 * Pins the translation from errno to fault number with tables of expected values. The first two
 * tests check each mapping step by itself: DOS code to fault, then errno to DOS code. The third
 * calls the combined function, where the kind of call can override what the tables give. The last
 * catches raised faults to see which fields they carry. The tests share no state, so their order
 * is free.
 */
#include "fault/system_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fault/fault.h"

namespace ulpurge::fault {
namespace {

TEST(FaultTables, DosErrorCodes) {
  struct Case {
    std::uint8_t code;
    int fault;
  };
  // 0x21 is the last code the table holds; 0x22 and 0xFF lie past its end and must take the
  // fallback, 75, instead of reading outside the array.
  static constexpr Case k_cases[] = {
      {0x00, 51},  {0x01, 75}, {0x02, 53},  {0x03, 76},  {0x04, 67}, {0x05, 75}, {0x06, 51},
      {0x07, 241}, {0x08, 7},  {0x09, 241}, {0x0A, 241}, {0x0B, 51}, {0x0D, 51}, {0x0E, 68},
      {0x0F, 68},  {0x10, 75}, {0x11, 74},  {0x12, 53},  {0x13, 70}, {0x14, 68}, {0x15, 71},
      {0x16, 51},  {0x17, 72}, {0x18, 51},  {0x19, 72},  {0x1B, 72}, {0x1C, 27}, {0x1D, 72},
      {0x1E, 72},  {0x1F, 57}, {0x20, 70},  {0x21, 70},  {0x22, 75}, {0xFF, 75},
  };
  for (const auto& c : k_cases) {
    // The cast makes a failure print the code as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(fault_for_dos_error(c.code), c.fault) << "DOS error " << int(c.code);
  }
}

TEST(FaultTables, ErrnoThroughDosCodeToFault) {
  struct Case {
    int err;
    IoKind kind;
    std::uint8_t dos;
    int fault;
  };
  // EIO is listed twice because its DOS code depends on the kind, 0x1D for a write and 0x1E for a
  // read, though both end as 72. EPROTO and EOVERFLOW have no case of their own and take the
  // default, 0x1F.
  static const Case k_cases[] = {
      {ENOENT, IoKind::other, 0x02, 53},       {ENOTDIR, IoKind::other, 0x03, 76},
      {ENAMETOOLONG, IoKind::other, 0x03, 76}, {EMFILE, IoKind::other, 0x04, 67},
      {ENFILE, IoKind::other, 0x04, 67},       {EACCES, IoKind::other, 0x05, 75},
      {EPERM, IoKind::other, 0x05, 75},        {EISDIR, IoKind::other, 0x05, 75},
      {ENOTEMPTY, IoKind::other, 0x05, 75},    {ELOOP, IoKind::other, 0x05, 75},
      {EEXIST, IoKind::other, 0x05, 75},       {EBADF, IoKind::other, 0x06, 51},
      {ENOMEM, IoKind::other, 0x08, 7},        {EXDEV, IoKind::other, 0x11, 74},
      {EROFS, IoKind::write, 0x13, 70},        {ENXIO, IoKind::other, 0x15, 71},
      {ENODEV, IoKind::other, 0x15, 71},       {ENOMEDIUM, IoKind::read, 0x15, 71},
      {EIO, IoKind::write, 0x1D, 72},          {EIO, IoKind::read, 0x1E, 72},
      {EBUSY, IoKind::other, 0x20, 70},        {ETXTBSY, IoKind::other, 0x20, 70},
      {EPROTO, IoKind::other, 0x1F, 57},       {EOVERFLOW, IoKind::read, 0x1F, 57},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(dos_error_for_errno(c.err, c.kind), c.dos) << "errno " << c.err;
    EXPECT_EQ(fault_for_dos_error(c.dos), c.fault) << "errno " << c.err;
  }
}

// The two rules on top of the tables: data that found no room is a full disk, and a rename
// that is refused could not have the new name.
TEST(FaultTables, FullDiskAndRefusedRename) {
  struct Case {
    int err;
    IoKind kind;
    int fault;
  };
  // The same errno changes with the kind: ENOSPC is 61 on a write, but otherwise falls through to
  // 0x1F and so 57. A rename turns only 75 into 58, so EXDEV stays 74 and EROFS 70.
  static const Case k_cases[] = {
      {ENOSPC, IoKind::write, 61},  {EDQUOT, IoKind::write, 61},  {EFBIG, IoKind::write, 61},
      {ENOSPC, IoKind::other, 57},  {EFBIG, IoKind::read, 57},    {EIO, IoKind::write, 72},
      {EEXIST, IoKind::rename, 58}, {EACCES, IoKind::rename, 58}, {EPERM, IoKind::rename, 58},
      {EXDEV, IoKind::rename, 74},  {EROFS, IoKind::rename, 70},  {EACCES, IoKind::other, 75},
      {EEXIST, IoKind::other, 75},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(fault_for_errno(c.err, c.kind), c.fault)
        << "errno " << c.err << ", kind " << static_cast<int>(c.kind);
  }
}

// The number decides the ending; the system's error is kept for the words a sysop reads.
TEST(FaultTables, RaiseSystemErrorCarriesTheMappedNumberAndTheSystemsError) {
  try {
    raise_system_error(EACCES);
    // Reached only if nothing was thrown, as the handler below would then be skipped along with
    // its checks.
    FAIL() << "raise_system_error returned";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.number, 75);
    EXPECT_EQ(fault.place, 0);
    EXPECT_EQ(fault.reason.error, EACCES);
  }
  try {
    raise_fault(k_fault_file_not_found);
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.reason.error, 0) << "a fault the program found has no system error";
  }
}

}  // namespace
}  // namespace ulpurge::fault
