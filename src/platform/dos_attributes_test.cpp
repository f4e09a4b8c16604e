/*
 * Checks the attribute parser on plain strings, then entry_status on real entries in a scratch
 * folder. The first folder test varies the kind of entry and its mode bits, the second the
 * recorded attribute on ordinary files, so each source of the answer is seen on its own.
 */
#include "platform/dos_attributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/folder_contents.h"
#include "support/scratch_folder.h"

namespace ulpurge::platform {
namespace {

TEST(ParseDosAttrib, TextFormOnly) {
  struct Case {
    std::string value;
    std::optional<std::uint8_t> attributes;
  };
  // The strings with a NUL inside need their explicit length, or they would end at the first NUL.
  // The binary value loses its trailing NUL and still has three bytes, so it is the missing
  // leading '0' that rejects it.
  const Case k_cases[] = {
      {"0x22", 0x22},
      {"0x1", 0x01},
      {"0X04", 0x04},
      {std::string("0x20\0", 5), 0x20},  // as some writers store it, with its NUL
      {"0x10020", 0x20},                 // flags kept above the DOS byte are dropped
      {"0x", std::nullopt},
      {"22", std::nullopt},
      {"0x2g", std::nullopt},
      {"0x123456789", std::nullopt},
      {std::string("\x01\x00\x04\x00", 4), std::nullopt},  // a binary value
      {"", std::nullopt},
  };
  for (const Case& c : k_cases) {
    EXPECT_EQ(parse_dos_attrib(c.value), c.attributes) << "value \"" << c.value << '"';
  }
}

// Which entries count as normal and read-only; the explicit mode check matters because the
// tests run as root, whom the system would let write anything.
TEST(EntryStatus, NormalAndReadOnly) {
  test_support::CurrentScratchFolder scratch;
  test_support::write_file("PLAIN", "x");
  test_support::write_file("RDONLY", "x", 0444);
  // Mode 0200 cannot be read but has the owner write bit, the one mode bit that decides read_only.
  test_support::write_file("WRITEONLY", "x", 0200);
  ASSERT_EQ(mkfifo("FIFO", 0644), 0);
  ASSERT_EQ(mkdir("DIR", 0755), 0);
  ASSERT_EQ(symlink("PLAIN", "LINK"), 0);

  struct Case {
    const char* name;
    bool normal;
    bool read_only;
  };
  // LINK points to a normal file yet is not normal, because the link itself is examined. Entries
  // that are not regular files return before the read-only check, so their flag stays false.
  const Case k_cases[] = {
      {"PLAIN", true, false}, {"RDONLY", true, true}, {"WRITEONLY", true, false},
      {"FIFO", false, false}, {"DIR", false, false},  {"LINK", false, false},
  };
  for (const Case& c : k_cases) {
    auto status = entry_status(c.name);
    ASSERT_TRUE(status.has_value()) << c.name;
    EXPECT_EQ(status->normal, c.normal) << c.name;
    EXPECT_EQ(status->read_only, c.read_only) << c.name;
  }
  EXPECT_FALSE(entry_status("MISSING").has_value());
}

TEST(EntryStatus, AttributesFromDosAttrib) {
  test_support::CurrentScratchFolder scratch;
  struct Case {
    const char* name;
    const char* value;
    bool normal;
    bool read_only;
  };
  // 0x21 is 0x20 with the read-only bit 0x01, which leaves a file normal; 0x22 adds the hidden bit
  // 0x02 instead, which does not. "junk" fails to parse and counts as no attributes.
  const Case k_cases[] = {
      {"ARCHIVE", "0x20", true, false}, {"READONLY", "0x21", true, true},
      {"HIDDEN", "0x22", false, false}, {"SYSTEM", "0x4", false, false},
      {"GARBAGE", "junk", true, false},
  };
  for (const Case& c : k_cases) {
    test_support::write_file(c.name, "x");
    if (!test_support::set_dos_attrib(c.name, c.value)) GTEST_SKIP() << "no extended attributes";
    auto status = entry_status(c.name);
    ASSERT_TRUE(status.has_value()) << c.name;
    EXPECT_EQ(status->normal, c.normal) << c.name;
    EXPECT_EQ(status->read_only, c.read_only) << c.name;
  }
}

}  // namespace
}  // namespace ulpurge::platform
