#include "console/sound.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "fault/fault.h"

namespace ulpurge::console {
namespace {

// The factor the seconds of a pause are multiplied by: 1,193,180 / 65,536, exactly.
constexpr double k_ticks_per_second = 18.20648193359375;

// While tones play, the timer runs 32 times as fast as the clock tick (divisor 2048 instead of
// 65,536); tone lengths are counted in those fast periods.
constexpr std::uint64_t k_fast_periods_per_tick = 32;
constexpr double k_pit_hz = 1'193'182.0;
constexpr double k_fast_period_seconds = 2048.0 / k_pit_hz;

// The beep: about 799.7 Hz for 144 fast periods, 0.2472 s, four and a half clock ticks.
constexpr unsigned k_beep_divisor = 1492;
constexpr std::uint64_t k_beep_fast_periods = 144;
constexpr double k_beep_seconds = k_beep_fast_periods * k_fast_period_seconds;

// The beep returns this many clock ticks after its tone was queued, so that the tone is over
// and a short silence follows before the program goes on.
constexpr int k_beep_ticks = 8;

// The machinery stops itself once its queue has stayed empty for this many clock ticks.
constexpr std::uint64_t k_idle_ticks_before_stop = 2;

}  // namespace

std::uint32_t pause_ticks(double seconds) {
  // Negative and not-a-number lengths wait for nothing; the count is 32 bits wide.
  if (!(seconds > 0)) return 0;
  const double ticks = seconds * k_ticks_per_second;
  constexpr auto k_most = std::numeric_limits<std::uint32_t>::max();
  if (ticks >= static_cast<double>(k_most)) return k_most;
  return static_cast<std::uint32_t>(std::llround(ticks));
}

Sound::Sound(platform::TickClock& clock, platform::ToneDevice& tone,
             std::pmr::memory_resource* queue_memory, std::function<bool()> break_requested)
    : clock_(clock),
      tone_(tone),
      queue_(queue_memory),
      break_requested_(std::move(break_requested)) {}

Sound::~Sound() {
  // The device uses the queue's storage until it is shut down.
  if (running_) tone_.shut_down();
}

void Sound::beep() {
  queue_tone();
  for (int i = 0; i < k_beep_ticks; ++i) clock_.wait_for_change();
}

void Sound::queue_tone() {
  // The queue is reserved before anything else happens, so that when it cannot be had the
  // machinery is not started and no tone sounds.
  if (queue_.empty()) {
    try {
      queue_.resize(platform::k_tone_queue_capacity);
    } catch (const std::bad_alloc&) {
      fault::raise_fault(fault::k_fault_out_of_memory);
    }
  }
  stop_when_idle();
  if (!running_) start_machinery();
  // A full queue makes the program wait until the tone in front has ended, unless the run is
  // about to end: the end drops the queued tones anyway.
  while (tone_.pending() >= queue_.size()) {
    if (break_requested_ && break_requested_()) return;
    clock_.wait_for_change();
  }

  const std::uint64_t now = clock_.ticks() * k_fast_periods_per_tick;
  queue_end_ = std::max(now, queue_end_) + k_beep_fast_periods;
  tone_.play(k_beep_divisor, k_beep_seconds);
}

void Sound::pause(double seconds) {
  // The first wait ends at the next tick wherever within a tick the pause began, so a pause of
  // N ticks lasts between N - 1 and N tick periods.
  for (std::uint32_t left = pause_ticks(seconds); left > 0; --left) clock_.wait_for_change();
}

void Sound::wait_for_silence() {
  if (!running_) return;
  tone_.drop_queued();
  tone_.wait_until_silent();
  // The dropped tones never end anywhere.
  queue_end_ = std::min(queue_end_, clock_.ticks() * k_fast_periods_per_tick);
}

// The machinery would have stopped itself at the second tick after its last tone ended.
// Nothing watches it between operations, so the next tone notices it here. The device has the
// last word: a tone it still plays keeps the machinery running.
void Sound::stop_when_idle() {
  if (!running_ || tone_.sounding()) return;
  const std::uint64_t last_tone_tick = queue_end_ / k_fast_periods_per_tick;
  if (clock_.ticks() < last_tone_tick + k_idle_ticks_before_stop) return;
  tone_.shut_down();
  running_ = false;
}

// The machinery comes up on a tick boundary, so a tone queued right after it starts at the
// beginning of a tick.
void Sound::start_machinery() {
  clock_.wait_for_change();
  tone_.start(queue_);
  running_ = true;
  queue_end_ = clock_.ticks() * k_fast_periods_per_tick;
}

}  // namespace ulpurge::console
