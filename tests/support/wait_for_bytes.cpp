#include "support/wait_for_bytes.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ulpurge::test_support {
namespace {

// How often `done` is asked while nothing arrives.
constexpr std::chrono::milliseconds k_look_up_every{5};

}  // namespace

ReadEnd read_until(int fd, const std::function<void(std::string_view)>& take,
                   const std::function<bool()>& done, Clock::time_point deadline) {
  for (;;) {
    if (done()) return ReadEnd::done;
    const auto now = Clock::now();
    if (now >= deadline) return ReadEnd::deadline;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        std::min<Clock::duration>(deadline - now, k_look_up_every));
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(wait.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return ReadEnd::closed;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      take(std::string_view(buffer, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of file, or EIO: a pseudo-terminal's master reads EIO once the slave side is closed
    // and everything written to it has been read.
    return ReadEnd::closed;
  }
}

bool wait_for_bytes(int fd, std::string& received, std::string_view expected,
                    Clock::time_point deadline) {
  const auto take = [&](std::string_view bytes) { received.append(bytes); };
  const auto holds = [&] { return received.find(expected) != std::string::npos; };
  return read_until(fd, take, holds, deadline) == ReadEnd::done || holds();
}

}  // namespace ulpurge::test_support
