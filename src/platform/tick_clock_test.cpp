#include "platform/tick_clock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace ulpurge::platform {
namespace {

TEST(TickArithmetic, TicksOfTheMonotonicClock) {
  struct Case {
    std::uint64_t ns;
    std::uint64_t tick;
  };
  static constexpr Case k_cases[] = {
      {0, 0},
      {54'925'401, 0},  // the first boundary lies at 54,925,401.5 ns
      {54'925'402, 1},  // the first whole nanosecond of tick 1
      {1'000'000'000, 18},
      {3'600'000'000'000, 65'543},
      // A year of uptime outgrows 64-bit products.
      {31'536'000'000'000'000, 574'160'576},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(tick_at_ns(c.ns), c.tick) << c.ns << " ns";
  }
}

TEST(TickArithmetic, EachTickStartsAtItsBoundary) {
  for (std::uint64_t tick : {1ULL, 2ULL, 18ULL, 65'543ULL, 1'000'000'007ULL, 574'160'576ULL}) {
    const std::uint64_t start = tick_start_ns(tick);
    EXPECT_EQ(tick_at_ns(start), tick) << "tick " << tick;
    EXPECT_EQ(tick_at_ns(start - 1), tick - 1) << "tick " << tick;
  }
}

TEST(TickArithmetic, AWaitEndsAtTheNextBoundaryWhereverItBegins) {
  struct Case {
    std::uint64_t ns;
    std::uint64_t wake_ns;
  };
  static constexpr Case k_cases[] = {
      {0, 54'925'402},            // at the start of tick 0
      {30'000'000, 54'925'402},   // in the middle of it
      {54'925'401, 54'925'402},   // its last nanosecond
      {54'925'402, 109'850'803},  // the first of tick 1: a whole tick to wait
      {1'000'000'000, 1'043'582'622},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(next_tick_start_ns(c.ns), c.wake_ns) << c.ns << " ns";
  }
}

std::uint64_t now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// The tick it keeps between looks is never stale: every look, across several boundaries, lies
// between the ticks of the monotonic clock read just before and just after it.
TEST(MonotonicTickClock, EveryLookGivesTheTickInForce) {
  MonotonicTickClock clock;
  const std::uint64_t first = tick_at_ns(now_ns());
  std::uint64_t last = 0;
  while (last < first + 3) {
    const std::uint64_t before = tick_at_ns(now_ns());
    const std::uint64_t tick = clock.ticks();
    const std::uint64_t after = tick_at_ns(now_ns());
    ASSERT_GE(tick, before);
    ASSERT_LE(tick, after);
    ASSERT_GE(tick, last);
    last = tick;
  }
}

TEST(MonotonicTickClock, WaitReturnsWithTheCounterChanged) {
  MonotonicTickClock clock;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t before = clock.ticks();
    clock.wait_for_change();
    EXPECT_NE(clock.ticks(), before);
  }
  // The wait does not end before the boundary of the next tick.
  const std::uint64_t noted = clock.ticks();
  clock.wait_for_change();
  EXPECT_GE(now_ns(), tick_start_ns(noted + 1));
}

void note_signal(int) {}

TEST(MonotonicTickClock, SignalsDoNotShortenTheWait) {
  struct sigaction action {};
  action.sa_handler = note_signal;  // no SA_RESTART: every signal interrupts the sleep
  sigemptyset(&action.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

  const pthread_t waiter = pthread_self();
  std::atomic<bool> done{false};
  std::thread pester([&] {
    while (!done) {
      pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  MonotonicTickClock clock;
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t before = clock.ticks();
    clock.wait_for_change();
    EXPECT_NE(clock.ticks(), before) << "wait " << i;
  }
  done = true;
  pester.join();
  sigaction(SIGUSR1, &saved, nullptr);
}

}  // namespace
}  // namespace ulpurge::platform
