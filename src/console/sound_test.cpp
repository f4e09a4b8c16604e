#include "console/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "support/fake_clock.h"
#include "support/fake_tone.h"
#include "support/no_memory.h"

namespace ulpurge::console {
namespace {

using platform::k_tone_queue_capacity;

using test_support::FakeClock;
using test_support::FakeTone;
using test_support::NoMemory;

// Time in the fakes is counted in fast periods, 32 to a clock tick, so that a test can begin
// in the middle of a tick and see how long a wait really took. Time moves only when something
// waits.
constexpr std::uint64_t k_tick = FakeClock::k_periods_per_tick;
constexpr std::uint64_t k_beep_length = 144;  // 4.5 ticks

class SoundTest : public ::testing::Test {
 protected:
  // Starts the clock `phase` fast periods into a tick.
  void start_mid_tick(std::uint64_t phase) { clock.now = 100 * k_tick + phase; }

  FakeClock clock;
  FakeTone tone{clock};
  Sound sound{clock, tone};
};

TEST(PauseTicks, SecondsToNearestWholeTick) {
  struct Case {
    double seconds;
    std::uint32_t ticks;
  };
  static const Case k_cases[] = {
      {0, 0},        {1, 18},  // 18.21
      {2, 36},                 // 36.41
      {0.5, 9},                // 9.10
      {0.0274, 0},             // 0.499
      {0.0275, 1},             // 0.501: nearest, not truncated
      {0.1, 2},                // 1.82: nearest, not truncated
      {3600, 65543}, {-1, 0}, {std::nan(""), 0}, {1e12, std::numeric_limits<std::uint32_t>::max()},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(pause_ticks(c.seconds), c.ticks) << c.seconds << " s";
  }
}

TEST_F(SoundTest, PauseWaitsTickByTickFromAnywhereInATick) {
  struct Case {
    double seconds;
    int waits;
  };
  static const Case k_cases[] = {{0, 0}, {1, 18}, {2, 36}, {0.5, 9}};
  for (std::uint64_t phase : {0u, 1u, 17u, 31u}) {
    for (const auto& c : k_cases) {
      start_mid_tick(phase);
      clock.waits = 0;
      const std::uint64_t began = clock.now;
      sound.pause(c.seconds);
      EXPECT_EQ(clock.waits, c.waits) << c.seconds << " s from phase " << phase;
      // The first wait ends at the next tick: N ticks last N periods less the part of the
      // tick that had gone when the pause began.
      EXPECT_EQ(clock.now - began, c.waits * k_tick - (c.waits ? phase : 0))
          << c.seconds << " s from phase " << phase;
    }
  }
  EXPECT_TRUE(tone.events.empty());
}

TEST_F(SoundTest, BeepStartsOnATickAndReturnsEightTicksAfterItsTone) {
  start_mid_tick(13);
  sound.beep();

  ASSERT_EQ(tone.played.size(), 1u);
  const auto& played = tone.played[0];
  EXPECT_EQ(played.divisor, 1492u);
  EXPECT_NEAR(played.seconds, 0.2472, 0.0001);
  EXPECT_EQ(played.ends - played.begins, k_beep_length);
  // The machinery was stopped: one wait for the tick it starts on, then the eight.
  EXPECT_EQ(clock.waits, 1 + 8);
  EXPECT_EQ(played.begins % k_tick, 0u);
  EXPECT_EQ(clock.now, played.begins + 8 * k_tick);
  // The tone is over, and three and a half ticks of silence follow it.
  EXPECT_EQ(tone.pending(), 0u);
  EXPECT_EQ(clock.now - played.ends, 3 * k_tick + k_tick / 2);
  EXPECT_EQ(tone.events, (std::vector<std::string>{"start", "play"}));
  EXPECT_EQ(tone.queue_size, k_tone_queue_capacity);
}

TEST_F(SoundTest, BeepWhileTheMachineryRunsWaitsOnlyTheEightTicks) {
  // A bell byte has just started the machinery; the beep comes 10 fast periods into the next
  // tick. With no start to wait for, its eight changes of the counter take seven to eight
  // tick periods: here eight less the 10 periods already gone.
  sound.queue_tone();
  clock.waits = 0;
  clock.now += 10;
  const std::uint64_t began = clock.now;
  sound.beep();

  EXPECT_EQ(clock.waits, 8);
  EXPECT_EQ(clock.now - began, 8 * k_tick - 10);
  ASSERT_EQ(tone.played.size(), 2u);
  // Queued behind the bell's tone, with no gap.
  EXPECT_EQ(tone.played[1].begins, tone.played[0].ends);
  EXPECT_EQ(tone.events, (std::vector<std::string>{"start", "play", "play"}));
}

TEST_F(SoundTest, TwoBeepsAreTwoSeparateTones) {
  sound.beep();
  sound.beep();

  ASSERT_EQ(tone.played.size(), 2u);
  EXPECT_GT(tone.played[1].begins, tone.played[0].ends);
  // The machinery stopped itself while the first beep waited, so the second starts it again
  // on a tick: nine ticks each, about a second together.
  EXPECT_EQ(clock.waits, 18);
  EXPECT_EQ(tone.events, (std::vector<std::string>{"start", "play", "shut_down", "start", "play"}));
  EXPECT_EQ(tone.pending_at_shut_down, 0u);
}

TEST_F(SoundTest, BellQueuesWithoutTheBeepsWait) {
  sound.queue_tone();
  EXPECT_EQ(clock.waits, 1) << "a stopped machinery starts on the next tick";
  EXPECT_EQ(tone.pending(), 1u);

  sound.queue_tone();
  EXPECT_EQ(clock.waits, 1) << "a running machinery queues at once";
  ASSERT_EQ(tone.played.size(), 2u);
  EXPECT_EQ(tone.played[1].begins, tone.played[0].ends);
  EXPECT_EQ(tone.events, (std::vector<std::string>{"start", "play", "play"}));
}

TEST_F(SoundTest, MachineryStopsAtTheSecondIdleTickAfterTheLastTone) {
  // The tone queued on the start tick ends half way through the fourth tick after it; the
  // machinery is still up one tick later and gone the tick after that.
  struct Case {
    std::uint64_t ticks_after_start;
    bool restarts;
  };
  static const Case k_cases[] = {{3, false}, {4, false}, {5, false}, {6, true}, {20, true}};
  for (const auto& c : k_cases) {
    FakeClock clock;
    FakeTone tone{clock};
    Sound sound{clock, tone};
    sound.queue_tone();
    const std::uint64_t started = clock.ticks();
    clock.now = (started + c.ticks_after_start) * k_tick + 5;
    clock.waits = 0;
    sound.queue_tone();

    EXPECT_EQ(clock.waits, c.restarts ? 1 : 0) << c.ticks_after_start << " ticks after";
    const std::vector<std::string> expected =
        c.restarts ? std::vector<std::string>{"start", "play", "shut_down", "start", "play"}
                   : std::vector<std::string>{"start", "play", "play"};
    EXPECT_EQ(tone.events, expected) << c.ticks_after_start << " ticks after";
  }
}

TEST_F(SoundTest, FullQueueWaitsForTheToneInFront) {
  for (std::size_t i = 0; i < k_tone_queue_capacity; ++i) sound.queue_tone();
  EXPECT_EQ(clock.waits, 1);
  EXPECT_EQ(tone.pending(), k_tone_queue_capacity);

  sound.queue_tone();
  // The first tone ends half way through the fifth tick, so the fifth change makes room.
  EXPECT_EQ(clock.waits, 1 + 5);
  EXPECT_EQ(tone.played.size(), k_tone_queue_capacity + 1);
  EXPECT_EQ(tone.most_pending, k_tone_queue_capacity);
  EXPECT_EQ(tone.played.back().begins, tone.played[k_tone_queue_capacity - 1].ends);
}

// The end of a run: the sounding tone is waited for, then the owner lets the sound go.
TEST(SoundLifetime, TheEndWaitsForTheSoundingToneThenShutsDown) {
  FakeClock clock;
  FakeTone tone{clock};
  {
    Sound sound{clock, tone};
    sound.queue_tone();
    ASSERT_EQ(tone.pending(), 1u);
    sound.wait_for_silence();
    EXPECT_EQ(clock.now, tone.played[0].ends);
  }
  EXPECT_EQ(tone.events, (std::vector<std::string>{"start", "play", "drop", "wait", "shut_down"}));
  EXPECT_EQ(tone.pending_at_shut_down, 0u);
}

// A name full of bells queues a tone for each: the end waits for the one that is sounding, a
// quarter of a second, however many are queued behind it, and drops them.
TEST(SoundLifetime, TheEndDropsTheTonesThatHaveNotStarted) {
  for (const std::uint64_t into_first : {std::uint64_t{0}, std::uint64_t{100}}) {
    SCOPED_TRACE(into_first);
    FakeClock clock;
    FakeTone tone{clock};
    Sound sound{clock, tone};
    for (int i = 0; i < 10; ++i) sound.queue_tone();
    ASSERT_EQ(tone.pending(), 10u);
    clock.now += into_first;
    sound.wait_for_silence();
    ASSERT_EQ(tone.played.size(), 1u);
    EXPECT_EQ(clock.now, tone.played[0].ends);
    EXPECT_EQ(tone.pending(), 0u);
    // A tone after the end starts at once, with nothing of the dropped ones in front of it.
    sound.queue_tone();
    EXPECT_EQ(tone.played.back().begins, clock.now);
  }
}

// A break request leaves a full queue at once: the run ends at its next message.
TEST(SoundLifetime, ABreakRequestDoesNotWaitForRoomInAFullQueue) {
  FakeClock clock;
  FakeTone tone{clock};
  bool broken = false;
  Sound sound{clock, tone, std::pmr::get_default_resource(), [&] { return broken; }};
  for (std::size_t i = 0; i < k_tone_queue_capacity; ++i) sound.queue_tone();
  const int waits = clock.waits;
  broken = true;
  for (int i = 0; i < 8; ++i) sound.queue_tone();
  EXPECT_EQ(clock.waits, waits);
  EXPECT_EQ(tone.played.size(), k_tone_queue_capacity);
  // Without the request the next tone waits for room, as before.
  broken = false;
  sound.queue_tone();
  EXPECT_GT(clock.waits, waits);
  EXPECT_EQ(tone.played.size(), k_tone_queue_capacity + 1);
}

TEST(SoundLifetime, TheEndDoesNothingWhenNoToneWasQueued) {
  FakeClock clock;
  FakeTone tone{clock};
  {
    Sound sound{clock, tone};
    sound.wait_for_silence();
  }
  EXPECT_TRUE(tone.events.empty());
  EXPECT_EQ(clock.waits, 0);
}

TEST_F(SoundTest, WaitForSilenceLeavesTheMachineryRunning) {
  sound.queue_tone();
  sound.wait_for_silence();
  EXPECT_EQ(tone.pending(), 0u);
  EXPECT_EQ(tone.events, (std::vector<std::string>{"start", "play", "drop", "wait"}));
}

TEST(SoundLifetime, DestructionShutsARunningMachineryDown) {
  FakeClock clock;
  FakeTone tone{clock};
  {
    Sound sound{clock, tone};
    sound.queue_tone();
  }
  EXPECT_EQ(tone.events, (std::vector<std::string>{"start", "play", "shut_down"}));
}

TEST(SoundQueueMemory, NoQueueIsFaultSevenAndNoTone) {
  struct Case {
    const char* name;
    void (*call)(Sound&);
  };
  static const Case k_cases[] = {
      {"beep", [](Sound& s) { s.beep(); }},
      {"bell", [](Sound& s) { s.queue_tone(); }},
  };
  for (const auto& c : k_cases) {
    FakeClock clock;
    FakeTone tone{clock};
    NoMemory memory;
    Sound sound{clock, tone, &memory};
    try {
      c.call(sound);
      ADD_FAILURE() << c.name << " returned without a fault";
    } catch (const fault::Fault& fault) {
      EXPECT_EQ(fault.number, fault::k_fault_out_of_memory) << c.name;
    }
    EXPECT_EQ(memory.requests, 1) << c.name;
    EXPECT_TRUE(tone.events.empty()) << c.name;
    EXPECT_EQ(clock.waits, 0) << c.name;
    sound.wait_for_silence();
    EXPECT_TRUE(tone.events.empty()) << c.name;
  }
}

TEST(SoundQueueMemory, QueueIsReservedOnceOnTheFirstTone) {
  FakeClock clock;
  FakeTone tone{clock};
  std::pmr::monotonic_buffer_resource upstream;
  class Counting final : public std::pmr::memory_resource {
   public:
    explicit Counting(std::pmr::memory_resource& upstream) : upstream_(upstream) {}
    int requests = 0;

   private:
    void* do_allocate(std::size_t bytes, std::size_t align) override {
      ++requests;
      return upstream_.allocate(bytes, align);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
      upstream_.deallocate(p, bytes, align);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
      return this == &other;
    }
    std::pmr::memory_resource& upstream_;
  } memory{upstream};

  Sound sound{clock, tone, &memory};
  sound.pause(1);
  EXPECT_EQ(memory.requests, 0) << "nothing is reserved before a tone is queued";
  sound.beep();
  sound.beep();
  sound.queue_tone();
  EXPECT_EQ(memory.requests, 1);
}

}  // namespace
}  // namespace ulpurge::console
