#pragma once
// Reading what a program writes to a pseudo-terminal. The bytes cross the kernel in their own
// time, so a test never reads once and assumes they are there: it waits for what it expects, up
// to a deadline that is there only to keep a hung run from hanging the suite.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace ulpurge::test_support {

using Clock = std::chrono::steady_clock;

// How long a test waits for bytes by default: far beyond what a loaded machine needs.
inline constexpr std::chrono::seconds k_patience{10};

enum class ReadEnd { done, deadline, closed };

// Reads from `fd` (the master side of a pseudo-terminal, or any descriptor that can be polled),
// handing every chunk to `take`, until `done()` holds (ReadEnd::done), every writer on the other
// side is gone and all they wrote has been read (ReadEnd::closed), or `deadline` passes
// (ReadEnd::deadline). `done` is asked before the first read, after every chunk and at least
// every few milliseconds, so it may also watch what is not on the descriptor: a child's exit, a
// moment to act on.
ReadEnd read_until(int fd, const std::function<void(std::string_view)>& take,
                   const std::function<bool()>& done, Clock::time_point deadline);

// Reads from `fd`, appending to `received`, until `received` holds `expected`; false when the
// deadline passes or the other side closes first. It may read past `expected`.
bool wait_for_bytes(int fd, std::string& received, std::string_view expected,
                    Clock::time_point deadline = Clock::now() + k_patience);

}  // namespace ulpurge::test_support
