#include "platform/speaker.h"

#include <linux/kd.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>

#include "fault/fault.h"

namespace ulpurge::platform {
namespace {

using std::chrono::steady_clock;

int start_player(StartThread start_thread, pthread_t* thread, void* (*body)(void*), void* arg) {
  return start_quiet_thread(start_thread, thread, k_player_stack_size, body, arg);
}

// The console accepts the speaker ioctl only when it is a virtual console and the process owns
// it (or may configure terminals). Turning the speaker off is the probe: it sounds nothing.
bool can_drive_speaker(int terminal_fd) {
  return terminal_fd >= 0 && ioctl(terminal_fd, KIOCSOUND, 0) == 0;
}

// Plays the queue in the background: a thread ends each tone when its length is up and starts
// the next one at the same moment, so queued tones follow each other without a gap.
class Speaker final : public ToneDevice {
 public:
  Speaker(int speaker_fd, std::function<void()> ring, StartThread start_thread)
      : fd_(speaker_fd), ring_(std::move(ring)), start_thread_(start_thread) {}
  ~Speaker() override { shut_down(); }

  void start(std::span<Tone> queue) override {
    std::lock_guard lock(mutex_);
    if (running_) return;
    queue_ = queue;
    head_ = 0;
    count_ = 0;
    quit_ = false;
    if (start_player(start_thread_, &player_, &Speaker::player_body, this) != 0) {
      queue_ = {};
      fault::raise_fault(fault::k_fault_out_of_memory);
    }
    running_ = true;
  }

  void play(unsigned divisor, double seconds) override {
    {
      std::lock_guard lock(mutex_);
      if (!running_ || count_ >= queue_.size()) return;
      queue_[(head_ + count_) % queue_.size()] = Tone{divisor, seconds};
      ++count_;
      if (count_ == 1) begin_tone(steady_clock::now());
    }
    changed_.notify_all();
    if (fd_ < 0 && ring_) ring_();
  }

  std::size_t pending() override {
    std::lock_guard lock(mutex_);
    return count_;
  }

  void wait_until_silent() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return count_ == 0 || !running_; });
  }

  void drop_queued() override {
    {
      std::lock_guard lock(mutex_);
      if (count_ > 1) count_ = 1;
    }
    changed_.notify_all();
  }

  void shut_down() override {
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      quit_ = true;
    }
    changed_.notify_all();
    pthread_join(player_, nullptr);
    std::lock_guard lock(mutex_);
    speaker_off();
    running_ = false;
    count_ = 0;
    queue_ = {};
    changed_.notify_all();
  }

 private:
  // Called with the mutex held, for the tone at the head of the queue.
  void begin_tone(steady_clock::time_point at) {
    const Tone& tone = queue_[head_];
    if (fd_ >= 0) ioctl(fd_, KIOCSOUND, static_cast<unsigned long>(tone.divisor));
    tone_end_ = at + std::chrono::duration_cast<steady_clock::duration>(
                         std::chrono::duration<double>(tone.seconds));
  }

  void speaker_off() {
    if (fd_ >= 0) ioctl(fd_, KIOCSOUND, 0);
  }

  static void* player_body(void* self) {
    static_cast<Speaker*>(self)->play_queue();
    return nullptr;
  }

  void play_queue() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (count_ == 0) {
        changed_.wait(lock, [this] { return quit_ || count_ > 0; });
        continue;
      }
      if (changed_.wait_until(lock, tone_end_, [this] { return quit_; })) break;
      head_ = (head_ + 1) % queue_.size();
      --count_;
      // The next tone starts where the last one ended, not when this thread woke up.
      if (count_ > 0) {
        begin_tone(tone_end_);
      } else {
        speaker_off();
      }
      changed_.notify_all();
    }
  }

  const int fd_;
  const std::function<void()> ring_;
  const StartThread start_thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  pthread_t player_{};
  bool running_ = false;
  bool quit_ = false;
  std::span<Tone> queue_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  steady_clock::time_point tone_end_;
};

}  // namespace

std::unique_ptr<ToneDevice> make_tone_device(int terminal_fd, std::function<void()> ring,
                                             StartThread start_thread) {
  const int speaker_fd = can_drive_speaker(terminal_fd) ? terminal_fd : -1;
  return std::make_unique<Speaker>(speaker_fd, std::move(ring), start_thread);
}

}  // namespace ulpurge::platform
