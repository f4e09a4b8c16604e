#include "platform/tick_clock.h"

#include <time.h>

#include <cerrno>

namespace ulpurge::platform {
namespace {

// One tick is 65,536 / 1,193,182 s, so tick = ns * 1,193,182 / (65,536 * 10^9). The products
// outgrow 64 bits after a few days of uptime, hence the wide arithmetic.
constexpr unsigned __int128 k_pit_hz = 1'193'182;
constexpr unsigned __int128 k_ns_per_tick_times_pit_hz = 65'536ULL * 1'000'000'000ULL;

std::uint64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

std::uint64_t tick_at_ns(std::uint64_t ns) {
  return static_cast<std::uint64_t>(ns * k_pit_hz / k_ns_per_tick_times_pit_hz);
}

std::uint64_t tick_start_ns(std::uint64_t tick) {
  // Rounded up, so that the nanosecond found lies inside the tick and not at the end of the
  // one before.
  const unsigned __int128 scaled = tick * k_ns_per_tick_times_pit_hz;
  return static_cast<std::uint64_t>((scaled + k_pit_hz - 1) / k_pit_hz);
}

std::uint64_t next_tick_start_ns(std::uint64_t ns) {
  return tick_start_ns(tick_at_ns(ns) + 1);
}

std::uint64_t MonotonicTickClock::ticks() {
  const std::uint64_t now = monotonic_ns();
  if (now < tick_start_ns_ || now >= tick_end_ns_) {
    tick_ = tick_at_ns(now);
    tick_start_ns_ = tick_start_ns(tick_);
    tick_end_ns_ = tick_start_ns(tick_ + 1);
  }
  return tick_;
}

void MonotonicTickClock::wait_for_change() {
  const std::uint64_t now = monotonic_ns();
  const std::uint64_t noted = tick_at_ns(now);
  const std::uint64_t wake_ns = next_tick_start_ns(now);
  const timespec wake{static_cast<time_t>(wake_ns / 1'000'000'000ULL),
                      static_cast<long>(wake_ns % 1'000'000'000ULL)};
  // An absolute deadline: a signal only interrupts the sleep, and sleeping again to the same
  // moment loses nothing.
  while (ticks() == noted) {
    const int err = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    if (err != 0 && err != EINTR) break;
  }
}

}  // namespace ulpurge::platform
