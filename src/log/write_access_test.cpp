#include "log/write_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ulpurge::log {
namespace {

struct ListEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};

// An access control list as the system keeps it: version 2, then each entry little-endian.
std::string access_list(const std::vector<ListEntry>& entries) {
  std::string list = {2, 0, 0, 0};
  for (const ListEntry& entry : entries) {
    list += static_cast<char>(entry.tag & 0xFF);
    list += static_cast<char>(entry.tag >> 8);
    list += static_cast<char>(entry.permissions & 0xFF);
    list += static_cast<char>(entry.permissions >> 8);
    for (int shift = 0; shift < 32; shift += 8) list += static_cast<char>(entry.id >> shift);
  }
  return list;
}

constexpr std::uint16_t k_owner = 0x01, k_user = 0x02, k_owning_group = 0x04, k_group = 0x08,
                        k_mask = 0x10, k_other = 0x20;
constexpr std::uint32_t k_none = 0xFFFFFFFF;

TEST(WriteAccess, WritersComeFromTheModeAndTheAccessList) {
  struct Case {
    const char* label;
    platform::Permissions permissions;
    std::string list;
    bool everyone;
    std::vector<std::uint32_t> users;
    std::vector<std::uint32_t> groups;
  };
  const std::string named = access_list({{k_owner, 6, k_none},
                                         {k_user, 6, 1001},
                                         {k_user, 4, 1002},
                                         {k_owning_group, 4, k_none},
                                         {k_group, 6, 2001},
                                         {k_mask, 6, k_none},
                                         {k_other, 4, k_none}});
  const std::string masked = access_list({{k_owner, 6, k_none},
                                          {k_user, 6, 1001},
                                          {k_owning_group, 6, k_none},
                                          {k_mask, 4, k_none},
                                          {k_other, 4, k_none}});
  const Case cases[] = {
      {"owner only", {0644, 10, 20}, "", false, {10}, {}},
      {"owner and group", {0664, 10, 20}, "", false, {10}, {20}},
      {"everyone", {0666, 10, 20}, "", true, {10}, {20}},
      {"read-only", {0444, 10, 20}, "", false, {}, {}},
      {"group only", {0464, 10, 20}, "", false, {}, {20}},
      // With a list the group bits are its mask (rw- here).
      {"named user and group", {0664, 10, 20}, named, false, {10, 1001}, {2001}},
      // A mask without write takes it from everyone the list names, the owning group too.
      {"a mask that forbids writing", {0644, 10, 20}, masked, false, {10}, {}},
      {"a list of an unknown form", {0644, 10, 20}, std::string("\x01\0\0\0", 4), false, {10}, {}},
      {"a cut list", {0644, 10, 20}, named.substr(0, 9), false, {10}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Writers writers = writers_of(c.permissions, c.list);
    EXPECT_EQ(writers.everyone, c.everyone);
    EXPECT_EQ(writers.users, c.users);
    EXPECT_EQ(writers.groups, c.groups);
  }
}

TEST(WriteAccess, NobodyWhoCouldWriteMayLoseIt) {
  struct Case {
    const char* label;
    Writers before;
    Writers after;
    bool kept;
  };
  // User 10 belongs to group 21.
  auto member = [](std::uint32_t user, std::uint32_t group) { return user == 10 && group == 21; };
  const Case cases[] = {
      {"the same", {false, {10}, {20}}, {false, {10}, {20}}, true},
      {"another owner", {false, {10}, {}}, {false, {11}, {}}, false},
      {"the group lost", {false, {10}, {20}}, {false, {10}, {}}, false},
      {"more writers after", {false, {10}, {}}, {false, {10, 11}, {21}}, true},
      {"everyone after", {false, {10}, {20}}, {true, {}, {}}, true},
      {"everyone before only", {true, {10}, {}}, {false, {10}, {}}, false},
      {"nobody before", {false, {}, {}}, {false, {11}, {}}, true},
      {"the owner through a group of his", {false, {10}, {}}, {false, {11}, {21}}, true},
      {"a group he is not in", {false, {12}, {}}, {false, {11}, {21}}, false},
      // Root writes any file: a log of root's, rotated by a sysop who is not root.
      {"root's own log", {false, {0}, {}}, {false, {11}, {}}, true},
      {"root and the board's user", {false, {0, 12}, {}}, {false, {11}, {}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keeps_writers(c.before, c.after, member), c.kept) << c.label;
  }
}

}  // namespace
}  // namespace ulpurge::log
