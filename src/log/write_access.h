#pragma once
// Who may write a file: its owner, its group and everyone else by the mode's write bits, and
// the users and groups that its access control list names. The board writes its log as a user
// of its own; a log that this run replaces must stay writable by whoever could write the old
// one, or the board's uploads would stop being logged, with no sign.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/folder.h"

namespace ulpurge::log {

struct Writers {
  bool everyone = false;
  std::vector<std::uint32_t> users;
  std::vector<std::uint32_t> groups;
};

// Who may write a file with these permissions and this access control list (none for a file
// without one).
Writers writers_of(const platform::Permissions& permissions,
                   std::span<const platform::AccessEntry> access_list);

// Whether everyone in `before` is in `after` too: root, who writes any file; a user that
// `after` names or that belongs to a group `after` names (`member`, user and group), or anyone
// when `after` lets everyone write; a group that `after` names likewise.
bool keeps_writers(const Writers& before, const Writers& after,
                   const std::function<bool(std::uint32_t, std::uint32_t)>& member);

}  // namespace ulpurge::log
