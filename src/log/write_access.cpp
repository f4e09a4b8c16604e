#include "log/write_access.h"

#include <algorithm>

namespace ulpurge::log {
namespace {

// The entries of an access control list as the system stores them.
constexpr std::uint32_t k_list_version = 2;
constexpr std::size_t k_header_size = 4;
constexpr std::size_t k_entry_size = 8;
constexpr std::uint16_t k_tag_owner = 0x01;
constexpr std::uint16_t k_tag_user = 0x02;
constexpr std::uint16_t k_tag_owning_group = 0x04;
constexpr std::uint16_t k_tag_group = 0x08;
constexpr std::uint16_t k_tag_mask = 0x10;
constexpr std::uint16_t k_tag_other = 0x20;
constexpr std::uint16_t k_may_write = 2;

constexpr std::uint32_t k_owner_write = 0200;
constexpr std::uint32_t k_group_write = 0020;
constexpr std::uint32_t k_other_write = 0002;

constexpr std::uint32_t k_root = 0;

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i > 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i - 1]);
  }
  return value;
}

struct ListEntry {
  std::uint16_t tag;
  bool write;
  std::uint32_t id;
};

// The list's entries; none when it is empty or not in the form known here.
std::vector<ListEntry> entries_of(std::string_view list) {
  std::vector<ListEntry> entries;
  if (list.size() < k_header_size || (list.size() - k_header_size) % k_entry_size != 0 ||
      little_endian(list, 0, 4) != k_list_version) {
    return entries;
  }
  for (std::size_t at = k_header_size; at < list.size(); at += k_entry_size) {
    entries.push_back({static_cast<std::uint16_t>(little_endian(list, at, 2)),
                       (little_endian(list, at + 2, 2) & k_may_write) != 0,
                       little_endian(list, at + 4, 4)});
  }
  return entries;
}

bool holds(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

Writers writers_of(const platform::Permissions& permissions, std::string_view access_list) {
  Writers writers;
  writers.everyone = (permissions.mode & k_other_write) != 0;
  if ((permissions.mode & k_owner_write) != 0) writers.users.push_back(permissions.owner);
  const std::vector<ListEntry> entries = entries_of(access_list);
  // With a list, the mode's group bits are its mask: the most that a named user, a named
  // group or the owning group may do.
  bool mask_writes = (permissions.mode & k_group_write) != 0;
  bool owning_group_writes = mask_writes;
  for (const ListEntry& entry : entries) {
    if (entry.tag == k_tag_mask) mask_writes = entry.write;
  }
  for (const ListEntry& entry : entries) {
    switch (entry.tag) {
      case k_tag_user:
        if (entry.write && mask_writes) writers.users.push_back(entry.id);
        break;
      case k_tag_group:
        if (entry.write && mask_writes) writers.groups.push_back(entry.id);
        break;
      case k_tag_owning_group:
        owning_group_writes = entry.write && mask_writes;
        break;
      case k_tag_owner:
      case k_tag_mask:
      case k_tag_other:
      default:
        break;
    }
  }
  if (owning_group_writes) writers.groups.push_back(permissions.group);
  return writers;
}

bool keeps_writers(const Writers& before, const Writers& after,
                   const std::function<bool(std::uint32_t, std::uint32_t)>& member) {
  if (after.everyone) return true;
  if (before.everyone) return false;
  auto may_write = [&](std::uint32_t user) {
    // Root writes any file, whatever its mode says.
    return user == k_root || holds(after.users, user) ||
           std::any_of(after.groups.begin(), after.groups.end(),
                       [&](std::uint32_t group) { return member(user, group); });
  };
  return std::all_of(before.users.begin(), before.users.end(), may_write) &&
         std::all_of(before.groups.begin(), before.groups.end(),
                     [&](std::uint32_t group) { return holds(after.groups, group); });
}

}  // namespace ulpurge::log
