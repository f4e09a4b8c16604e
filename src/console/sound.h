#pragma once
// The beep and the timed pause, counted in PC clock ticks (1,193,182 / 65,536 per second), so
// that their lengths do not depend on the machine.

#include <cstdint>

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

// Drives the tone: a square wave of 1,193,182 / divisor Hz for a given number of seconds,
// played in the background. `silence` ends a tone early; `join` stops any background work.
class ToneDevice {
 public:
  virtual ~ToneDevice() = default;
  virtual void play(unsigned divisor, double seconds) = 0;
  virtual bool sounding() = 0;
  virtual void wait_until_silent() = 0;
  virtual void shut_down() = 0;
};

class Sound {
 public:
  Sound(TickClock& clock, ToneDevice& tone);

  // One tone, then eight clock ticks from its start. Raises fault 7 when the tone queue
  // cannot be had.
  void beep();
  // The bell byte of a printed string: queues the tone and returns at once.
  void queue_tone();
  void pause(double seconds);
  // The end sequence and the fatal fault report: wait until a sounding tone has ended.
  void wait_for_silence();
  // The end sequence: stop the tone machinery, leaving nothing running.
  void stop();
};

}  // namespace ulpurge::console
