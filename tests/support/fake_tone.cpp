#include "support/fake_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ulpurge::test_support {
namespace {

// The fast periods of a tone's length: the timer runs at 1,193,182 / 2048 Hz while it plays.
constexpr double k_periods_per_second = 1'193'182.0 / 2048;

}  // namespace

void FakeTone::start(std::span<platform::Tone> queue) {
  events.push_back("start");
  queue_size = queue.size();
  running = true;
}

void FakeTone::play(unsigned divisor, double seconds) {
  events.push_back("play");
  EXPECT_TRUE(running) << "a tone queued while the machinery is stopped";
  // Checked before the tone is added, so a queue of 4 takes its fourth tone with 3 pending.
  EXPECT_LT(pending(), queue_size) << "a tone queued into a full queue";
  const auto length = static_cast<std::uint64_t>(std::llround(seconds * k_periods_per_second));
  // With the clock at 100 and the last end at 500, a 10-period tone runs from 500 to 510.
  const std::uint64_t begins = std::max(clock_.now, last_end());
  played.push_back({divisor, seconds, begins, begins + length});
  most_pending = std::max(most_pending, pending());
}

std::size_t FakeTone::pending() {
  return static_cast<std::size_t>(std::count_if(
      played.begin(), played.end(), [this](const Played& p) { return p.ends > clock_.now; }));
}

void FakeTone::wait_until_silent() {
  events.push_back("wait");
  clock_.now = std::max(clock_.now, last_end());
}

void FakeTone::drop_queued() {
  events.push_back("drop");
  std::erase_if(played, [this](const Played& p) { return p.begins > clock_.now; });
}

void FakeTone::shut_down() {
  events.push_back("shut_down");
  pending_at_shut_down = pending();
  running = false;
}

}  // namespace ulpurge::test_support
