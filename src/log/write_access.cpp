/*
 * Reduces a file's mode bits and access control list to a set of writers, then compares two such
 * sets. The first step settles the mask before it judges any entry, since a list may hold the mask
 * after the entries it limits. The second step looks only for writers that were lost, so added
 * ones never make it fail.
 */
#include "log/write_access.h"

#include <algorithm>

namespace ulpurge::log {
namespace {

constexpr std::uint32_t k_owner_write = 0200;
constexpr std::uint32_t k_group_write = 0020;
constexpr std::uint32_t k_other_write = 0002;

constexpr std::uint32_t k_root = 0;

bool holds(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

Writers writers_of(const platform::Permissions& permissions,
                   std::span<const platform::AccessEntry> access_list) {
  using Tag = platform::AccessEntry::Tag;
  Writers writers;
  writers.everyone = (permissions.mode & k_other_write) != 0;
  if ((permissions.mode & k_owner_write) != 0) writers.users.push_back(permissions.owner);
  // With a list, the mode's group bits are its mask: the most that a named user, a named
  // group or the owning group may do.
  bool mask_writes = (permissions.mode & k_group_write) != 0;
  // Stands when there is no owning_group entry. Such an entry replaces it: with mode 0664 and an
  // owning_group entry without write, the group is left out.
  bool owning_group_writes = mask_writes;
  for (const platform::AccessEntry& entry : access_list) {
    if (entry.tag == Tag::mask) mask_writes = entry.write;
  }
  for (const platform::AccessEntry& entry : access_list) {
    switch (entry.tag) {
      case Tag::user:
        if (entry.write && mask_writes) writers.users.push_back(entry.id);
        break;
      case Tag::group:
        if (entry.write && mask_writes) writers.groups.push_back(entry.id);
        break;
      case Tag::owning_group:
        owning_group_writes = entry.write && mask_writes;
        break;
      // Owner and everyone else are already taken from the mode's own bits, and the mask was read
      // by the loop above.
      case Tag::owner:
      case Tag::mask:
      case Tag::other:
        break;
    }
  }
  if (owning_group_writes) writers.groups.push_back(permissions.group);
  return writers;
}

bool keeps_writers(const Writers& before, const Writers& after,
                   const std::function<bool(std::uint32_t, std::uint32_t)>& member) {
  if (after.everyone) return true;
  // Named users and groups, however many, cannot stand in for everyone.
  if (before.everyone) return false;
  auto may_write = [&](std::uint32_t user) {
    // Root writes any file, whatever its mode says.
    return user == k_root || holds(after.users, user) ||
           std::any_of(after.groups.begin(), after.groups.end(),
                       [&](std::uint32_t group) { return member(user, group); });
  };
  // Groups are compared by id alone: naming a group's members one by one in `after` does not keep
  // the group. Empty lists pass, as all_of holds for them.
  return std::all_of(before.users.begin(), before.users.end(), may_write) &&
         std::all_of(before.groups.begin(), before.groups.end(),
                     [&](std::uint32_t group) { return holds(after.groups, group); });
}

}  // namespace ulpurge::log
