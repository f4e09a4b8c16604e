#pragma once
// The PC clock tick on Linux: a counter that advances 1,193,182 / 65,536 times a second,
// derived from the monotonic clock, and a sleeping wait for its next change.

#include <cstdint>

#include "console/sound.h"

namespace ulpurge::platform {

class MonotonicTickClock final : public console::TickClock {
 public:
  // Ticks since the monotonic clock's origin; the boundaries fall at whole multiples of
  // 65,536 / 1,193,182 s, the same for every reader.
  std::uint64_t ticks() override;
  // Sleeps to the next tick boundary (resuming after a signal), so nothing shortens the wait
  // and nothing spins.
  void wait_for_change() override;
};

// The moment, in nanoseconds of the monotonic clock, at which tick `tick` begins.
std::uint64_t tick_start_ns(std::uint64_t tick);
// The tick in force at `ns` nanoseconds of the monotonic clock.
std::uint64_t tick_at_ns(std::uint64_t ns);

}  // namespace ulpurge::platform
