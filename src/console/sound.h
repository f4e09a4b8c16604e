#pragma once
// The beep and the timed pause, counted in PC clock ticks (1,193,182 / 65,536 per second), so
// that their lengths do not depend on the machine.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

namespace ulpurge::console {

// The clock tick counter, and a wait for its next change.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual std::uint64_t ticks() = 0;
  // Returns once the counter differs from the value it had on entry (sleeps; signals and keys
  // do not shorten it).
  virtual void wait_for_change() = 0;
};

// One queued tone: a square wave of 1,193,182 / divisor Hz lasting `seconds`.
struct Tone {
  unsigned divisor = 0;
  double seconds = 0;
};

// Room for this many tones that are queued or sounding.
inline constexpr std::size_t k_tone_queue_capacity = 32;

// Plays tones in the background, one after another with no gap between them, while the
// program goes on. Between start() and shut_down() the device keeps its queue in the storage
// that start() hands it; Sound makes sure it never holds more tones than that storage has room
// for.
class ToneDevice {
 public:
  virtual ~ToneDevice() = default;
  // The tone machinery comes up; `queue` stays valid until shut_down(). Raises fault 7 when
  // the machinery cannot be had.
  virtual void start(std::span<Tone> queue) = 0;
  // Queues a tone behind those still queued or sounding. Only between start() and shut_down(),
  // and only while pending() is below the size of the queue.
  virtual void play(unsigned divisor, double seconds) = 0;
  // Tones queued or sounding.
  virtual std::size_t pending() = 0;
  bool sounding() { return pending() > 0; }
  // Returns once no tone is sounding.
  virtual void wait_until_silent() = 0;
  // Silences the speaker at once and stops any background work; the device lets go of its
  // queue. Does nothing when the machinery is not running.
  virtual void shut_down() = 0;
};

class Sound {
 public:
  // `queue_memory` is where the tone queue is reserved, the first time a tone is queued.
  Sound(TickClock& clock, ToneDevice& tone,
        std::pmr::memory_resource* queue_memory = std::pmr::get_default_resource());
  // Shuts the tone machinery down without waiting for a sounding tone.
  ~Sound();
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  // One tone, then eight clock ticks from its start. Raises fault 7 when the tone queue
  // cannot be had.
  void beep();
  // The bell byte of a printed string: queues the tone and returns at once. Raises fault 7
  // like beep().
  void queue_tone();
  // Waits the seconds, taken to the nearest whole number of clock ticks, tick by tick.
  void pause(double seconds);
  // The end sequence and the fatal fault report: wait until a sounding tone has ended.
  void wait_for_silence();
  // The end sequence: wait for a sounding tone, then stop the tone machinery, leaving nothing
  // running. Calling it again does nothing more.
  void stop();

 private:
  void stop_when_idle();
  void start_machinery();

  TickClock& clock_;
  ToneDevice& tone_;
  std::pmr::vector<Tone> queue_;
  bool running_ = false;
  // Where the last queued tone ends, counted in fast periods (32 to a clock tick) on the
  // clock's counter.
  std::uint64_t queue_end_ = 0;
};

// The number of clock ticks a pause of `seconds` lasts.
std::uint32_t pause_ticks(double seconds);

}  // namespace ulpurge::console
