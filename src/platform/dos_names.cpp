#include "platform/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace ulpurge::platform {
namespace {

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return upper(x) == upper(y); });
}

std::string to_upper_ascii(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

std::optional<std::string> find_entry(std::string_view name) {
  std::string exact(name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return exact;

  std::unique_ptr<DIR, DirCloser> dir(opendir("."));
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view candidate(entry->d_name);
    if (equal_ignoring_case(candidate, name) && (!best || candidate < *best)) {
      best = std::string(candidate);
    }
  }
  return best;
}

std::string host_name(std::string_view name) {
  return find_entry(name).value_or(std::string(name));
}

}  // namespace ulpurge::platform
