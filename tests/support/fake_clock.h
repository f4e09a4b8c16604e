#pragma once
// The tick clock for tests: time moves only when something waits. It is counted in fast
// periods, 32 to a clock tick (the timer's rate while tones play), so that a test can begin in
// the middle of a tick and see how long a wait really took, and the fake tone device can play
// its tones on the same time.

#include <cstdint>

#include "platform/tick_clock.h"

namespace ulpurge::test_support {

class FakeClock final : public platform::TickClock {
 public:
  static constexpr std::uint64_t k_periods_per_tick = 32;

  std::uint64_t ticks() override { return now / k_periods_per_tick; }
  void wait_for_change() override {
    ++waits;
    now = (now / k_periods_per_tick + 1) * k_periods_per_tick;
  }

  // In fast periods.
  std::uint64_t now = 100 * k_periods_per_tick;
  int waits = 0;
};

}  // namespace ulpurge::test_support
