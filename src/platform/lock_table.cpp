#include "platform/lock_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/unique_fd.h"

namespace ulpurge::platform {

static_assert(std::is_same_v<ProcessId, pid_t>, "a process id is the system's own number");

namespace {

// The words are views into `line`, valid only as long as the table's text.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find_first_of(" \t");
    found.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return found;
}

// True only when the whole text is the number: "42x" parses as 42 but leaves `end` before the x.
template <typename T>
bool number(std::string_view text, T& value, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size();
}

// "08:02:1234": the device's major and minor numbers in hexadecimal, the inode in decimal.
bool names(std::string_view word, const LockedFile& file) {
  const auto first = word.find(':');
  // A missing first colon is passed on as npos, so one check covers both.
  const auto second = first == std::string_view::npos ? first : word.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  unsigned major = 0;
  unsigned minor = 0;
  std::uint64_t inode = 0;
  return number(word.substr(0, first), major, 16) &&
         number(word.substr(first + 1, second - first - 1), minor, 16) &&
         number(word.substr(second + 1), inode, 10) && major == file.major && minor == file.minor &&
         inode == file.inode;
}

// Everything the file at `path` holds, up to `limit` bytes; empty when it cannot be read.
std::string read_small_file(const char* path, std::size_t limit) {
  const UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  std::string text;
  if (file.get() < 0) return text;
  char block[4096];
  while (text.size() < limit) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

// A line: "1: FLOCK  ADVISORY  WRITE 4242 08:02:1234 0 EOF"; a request waiting for that lock is
// "1: -> FLOCK ..." below it.
std::optional<ProcessId> flock_holder(std::string_view table, const LockedFile& file) {
  while (!table.empty()) {
    const auto end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    const std::vector<std::string_view> w = words(line);
    // The number, the kind, advisory or mandatory, the access, the process, the file.
    if (w.size() < 6 || w[1] != "FLOCK" || !names(w[5], file)) continue;
    ProcessId pid = 0;
    if (number(w[4], pid, 10) && pid > 0) return pid;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string command_name(std::string_view comm) {
  return std::string(comm.substr(0, comm.find('\n')));
}

std::optional<LockHolder> current_folder_lock_holder() {
  struct stat folder {};
  if (::stat(".", &folder) != 0) return std::nullopt;
  // The table grows with every lock on the machine; no bound but a generous one.
  const std::string table = read_small_file("/proc/locks", std::size_t{64} << 20);
  const std::optional<ProcessId> holder = flock_holder(
      table,
      {::major(folder.st_dev), ::minor(folder.st_dev), static_cast<std::uint64_t>(folder.st_ino)});
  if (!holder) return std::nullopt;
  const std::string comm = "/proc/" + std::to_string(*holder) + "/comm";
  return LockHolder{*holder, command_name(read_small_file(comm.c_str(), 256))};
}

}  // namespace ulpurge::platform
