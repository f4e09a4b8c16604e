/*
 * Checks the two functions with tables of cases: one turns modes and access lists into writers,
 * the other compares hand-built writers before and after. The user and group vectors are compared
 * whole, so the order in which writers are added counts too, with the mode's owner ahead of the
 * users from the list.
 */
#include "log/write_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ulpurge::log {
namespace {

using Tag = platform::AccessEntry::Tag;
using List = std::vector<platform::AccessEntry>;

TEST(WriteAccess, WritersComeFromTheModeAndTheAccessList) {
  struct Case {
    const char* label;
    platform::Permissions permissions;
    List list;
    bool everyone;
    std::vector<std::uint32_t> users;
    std::vector<std::uint32_t> groups;
  };
  // Under mode 0664 the mask entry allows writing, so user 1001 and group 2001 are kept, while
  // user 1002 and the owning group 20 drop out by their own entries. The zero ids are
  // placeholders: an id is read only from user and group entries.
  const List named = {{Tag::owner, 0, true},    {Tag::user, 1001, true},
                      {Tag::user, 1002, false}, {Tag::owning_group, 0, false},
                      {Tag::group, 2001, true}, {Tag::mask, 0, true},
                      {Tag::other, 0, false}};
  // The mask entry agrees with mode 0644, whose group write bit is clear as well. User 1001 and
  // the owning group have write in their entries, yet only owner 10 remains.
  const List masked = {{Tag::owner, 0, true},
                       {Tag::user, 1001, true},
                       {Tag::owning_group, 0, true},
                       {Tag::mask, 0, false},
                       {Tag::other, 0, false}};
  const Case cases[] = {
      {"owner only", {0644, 10, 20}, {}, false, {10}, {}},
      {"owner and group", {0664, 10, 20}, {}, false, {10}, {20}},
      {"everyone", {0666, 10, 20}, {}, true, {10}, {20}},
      {"read-only", {0444, 10, 20}, {}, false, {}, {}},
      {"group only", {0464, 10, 20}, {}, false, {}, {20}},
      // With a list the group bits are its mask (rw- here).
      {"named user and group", {0664, 10, 20}, named, false, {10, 1001}, {2001}},
      // A mask without write takes it from everyone the list names, the owning group too.
      {"a mask that forbids writing", {0644, 10, 20}, masked, false, {10}, {}},
  };
  for (const Case& c : cases) {
    // Three expectations share each row, so the trace tells which row failed.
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
  // User 10 is not in {11}, but member(10, 21) holds, so group 21 keeps him; user 12 fails both
  // lookups. One lost writer is enough for false: with {0, 12} before, root passes and 12 does
  // not.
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
