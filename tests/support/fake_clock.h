#pragma once
// The tick clocks for tests. FakeClock: time moves only when something waits. It is counted in
// fast periods, 32 to a clock tick (the timer's rate while tones play), so that a test can begin
// in the middle of a tick and see how long a wait really took, and the fake tone device can play
// its tones on the same time. TickingClock: a new tick at every look.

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

// A clock that has ticked whenever it is read: whatever a display gathers is due at its next
// look, so the display writes after every change and a test can read each change's bytes.
class TickingClock final : public platform::TickClock {
 public:
  std::uint64_t ticks() override { return next_++; }
  void wait_for_change() override { ++next_; }

 private:
  std::uint64_t next_ = 0;
};

}  // namespace ulpurge::test_support
