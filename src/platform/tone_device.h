#pragma once
// The tone machinery as the beep logic sees it: a queue of square-wave tones that a device
// plays in the background. The speaker is the real one; tests put a fake in its place.

#include <cstddef>
#include <span>

namespace ulpurge::platform {

// One queued tone: a square wave of 1,193,182 / divisor Hz lasting `seconds`.
struct Tone {
  unsigned divisor = 0;
  double seconds = 0;
};

// Room for this many tones that are queued or sounding.
inline constexpr std::size_t k_tone_queue_capacity = 32;

// Plays tones in the background, one after another with no gap between them, while the
// program goes on. Between start() and shut_down() the device keeps its queue in the storage
// that start() hands it; the beep logic makes sure it never holds more tones than that storage
// has room for.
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
  // Drops the tones queued behind the one that is sounding, which plays to its end; nothing
  // changes when none is sounding.
  virtual void drop_queued() = 0;
  // Silences the speaker at once and stops any background work; the device lets go of its
  // queue. Does nothing when the machinery is not running.
  virtual void shut_down() = 0;
};

}  // namespace ulpurge::platform
