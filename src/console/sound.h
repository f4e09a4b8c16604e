#pragma once
// The beep and the timed pause, counted in PC clock ticks (1,193,182 / 65,536 per second), so
// that their lengths do not depend on the machine.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <vector>

#include "platform/tick_clock.h"
#include "platform/tone_device.h"

namespace ulpurge::console {

class Sound {
 public:
  // `queue_memory` is where the tone queue is reserved, the first time a tone is queued.
  // `break_requested` tells whether the operator has asked the run to end (without taking the
  // request): a full queue is then not waited on, so that the break is acted on at once.
  Sound(platform::TickClock& clock, platform::ToneDevice& tone,
        std::pmr::memory_resource* queue_memory = std::pmr::get_default_resource(),
        std::function<bool()> break_requested = {});
  // Shuts the tone machinery down without waiting for a sounding tone: the end sequence waits
  // for silence first, then the run's end lets its owner go.
  ~Sound();
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  // The memory the tone queue takes once a tone is queued.
  static constexpr std::size_t memory_needed() {
    return platform::k_tone_queue_capacity * sizeof(platform::Tone);
  }

  // One tone, then eight clock ticks from its start. Raises fault 7 when the tone queue
  // cannot be had.
  void beep();
  // The bell byte of a printed string: queues the tone and returns at once, or once the tone
  // in front has ended when the queue is full. Under a break request a full queue drops the
  // tone instead. Raises fault 7 like beep().
  void queue_tone();
  // Waits the seconds, taken to the nearest whole number of clock ticks, tick by tick.
  void pause(double seconds);
  // The end sequence and the fatal fault report: the tones that have not started are dropped,
  // and the one that is sounding is waited for, so that an ending takes a quarter of a second
  // at most however many bells were queued.
  void wait_for_silence();

 private:
  void stop_when_idle();
  void start_machinery();

  platform::TickClock& clock_;
  platform::ToneDevice& tone_;
  std::pmr::vector<platform::Tone> queue_;
  std::function<bool()> break_requested_;
  bool running_ = false;
  // Where the last queued tone ends, counted in fast periods (32 to a clock tick) on the
  // clock's counter.
  std::uint64_t queue_end_ = 0;
};

// The number of clock ticks a pause of `seconds` lasts.
std::uint32_t pause_ticks(double seconds);

}  // namespace ulpurge::console
