#pragma once
// The tone device for tests: plays its tones on the fake clock's time, one after another, and
// notes what was asked of it. A tone queued while the machinery is stopped, or into a full
// queue, fails the test.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/tone_device.h"
#include "support/fake_clock.h"

namespace ulpurge::test_support {

class FakeTone final : public platform::ToneDevice {
 public:
  struct Played {
    unsigned divisor;
    double seconds;
    // In the clock's fast periods.
    std::uint64_t begins;
    std::uint64_t ends;
  };

  explicit FakeTone(FakeClock& clock) : clock_(clock) {}

  void start(std::span<platform::Tone> queue) override;
  void play(unsigned divisor, double seconds) override;
  std::size_t pending() override;
  void wait_until_silent() override;
  void drop_queued() override;
  void shut_down() override;

  // "start", "play", "wait", "drop" and "shut_down", in order.
  std::vector<std::string> events;
  // Every tone queued; a dropped one is taken out.
  std::vector<Played> played;
  std::size_t queue_size = 0;
  std::size_t most_pending = 0;
  std::size_t pending_at_shut_down = 0;
  bool running = false;

 private:
  std::uint64_t last_end() const { return played.empty() ? 0 : played.back().ends; }
  FakeClock& clock_;
};

}  // namespace ulpurge::test_support
