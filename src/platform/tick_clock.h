#pragma once
// The PC clock tick: a counter that advances 1,193,182 / 65,536 times a second, and a wait for
// its next change. On Linux it is derived from the monotonic clock and the wait sleeps.

#include <cstdint>
#include <functional>
#include <utility>

namespace ulpurge::platform {

// The clock tick counter, and a wait for its next change.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual std::uint64_t ticks() = 0;
  // Returns once the counter differs from the value it had on entry (sleeps; signals and keys
  // do not shorten it).
  virtual void wait_for_change() = 0;
};

class MonotonicTickClock final : public TickClock {
 public:
  // Ticks since the monotonic clock's origin; the boundaries fall at whole multiples of
  // 65,536 / 1,193,182 s, the same for every reader. A display asks at every message, so the
  // clock keeps the bounds of the tick it last found and divides only when a look falls outside
  // them. For one thread.
  std::uint64_t ticks() override;
  // Sleeps to the next tick boundary (resuming after a signal), so nothing shortens the wait
  // and nothing spins.
  void wait_for_change() override;

 private:
  // The tick last found and the nanoseconds it spans, [start, end); empty at first.
  std::uint64_t tick_ = 0;
  std::uint64_t tick_start_ns_ = 1;
  std::uint64_t tick_end_ns_ = 0;
};

// A clock that runs `after_each_wait` after every wait, so that something can be looked after
// while the program waits (a pause, a beep) without the waiting code knowing of it.
class WatchedTickClock final : public TickClock {
 public:
  WatchedTickClock(TickClock& clock, std::function<void()> after_each_wait)
      : clock_(clock), after_each_wait_(std::move(after_each_wait)) {}
  std::uint64_t ticks() override { return clock_.ticks(); }
  void wait_for_change() override {
    clock_.wait_for_change();
    if (after_each_wait_) after_each_wait_();
  }

 private:
  TickClock& clock_;
  std::function<void()> after_each_wait_;
};

// The moment, in nanoseconds of the monotonic clock, at which tick `tick` begins.
std::uint64_t tick_start_ns(std::uint64_t tick);
// The tick in force at `ns` nanoseconds of the monotonic clock.
std::uint64_t tick_at_ns(std::uint64_t ns);
// Where a wait that begins at `ns` ends: the start of the next tick, however far into its own
// tick the wait began.
std::uint64_t next_tick_start_ns(std::uint64_t ns);

}  // namespace ulpurge::platform
