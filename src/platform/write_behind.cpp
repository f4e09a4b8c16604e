#include "platform/write_behind.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/quiet_thread.h"

namespace ulpurge::platform {
namespace {

// A block is handed on every few hundred microseconds, and waking a sleeping thread costs the
// waker tens of microseconds on a busy or virtual machine: a thread that waits for the other
// looks again for this long before it sleeps. On one processor it never looks again, for the
// other thread could not run meanwhile.
constexpr std::chrono::microseconds k_look_again_for{100};

bool several_processors() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  return sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 1;
}

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

// The writing thread and what it shares with the caller.
struct WriteBehind::Writer {
  File& file;
  pthread_t thread{};
  const bool look_again = several_processors();
  // A write is handed on (the caller sets it) or done (the writer clears it). The pieces and
  // the failure travel with it.
  std::atomic<bool> has_job{false};
  std::atomic<bool> quit{false};
  std::span<const Piece> job;
  std::exception_ptr failure;
  // Who sleeps, and must be woken: guarded by the mutex.
  std::mutex mutex;
  std::condition_variable changed;
  bool writer_asleep = false;
  bool caller_asleep = false;

  explicit Writer(File& target) : file(target) {}

  static void* body(void* self) {
    static_cast<Writer*>(self)->serve();
    return nullptr;
  }

  // Waits until `ready()` holds: first by looking again for a while, then asleep, with `asleep`
  // set so that the other thread wakes it.
  template <typename Ready>
  void wait_until(Ready ready, bool& asleep) {
    if (look_again) {
      const auto until = std::chrono::steady_clock::now() + k_look_again_for;
      for (unsigned turn = 1; !ready(); ++turn) {
        pause_briefly();
        if (turn % 64 == 0 && std::chrono::steady_clock::now() > until) break;
      }
      if (ready()) return;
    }
    std::unique_lock lock(mutex);
    asleep = true;
    changed.wait(lock, ready);
    asleep = false;
  }

  void wake_if(const bool& asleep) {
    std::lock_guard lock(mutex);
    if (asleep) changed.notify_all();
  }

  void serve() {
    for (;;) {
      wait_until([this] { return has_job.load() || quit.load(); }, writer_asleep);
      if (!has_job.load()) return;
      try {
        file.write(job);
      } catch (...) {
        failure = std::current_exception();
      }
      has_job.store(false);
      wake_if(caller_asleep);
    }
  }
};

WriteBehind::WriteBehind(File& file, WritingThread thread) : file_(file) {
  if (thread == WritingThread::never ||
      (thread == WritingThread::where_it_helps && !several_processors())) {
    return;
  }
  writer_ = std::make_unique<Writer>(file);
  if (start_quiet_thread(pthread_create, &writer_->thread, k_writer_stack_size, &Writer::body,
                         writer_.get()) != 0) {
    writer_.reset();
  }
}

WriteBehind::~WriteBehind() {
  if (!writer_) return;
  {
    std::lock_guard lock(writer_->mutex);
    writer_->quit.store(true);
    writer_->changed.notify_all();
  }
  // The thread ends once the write in flight is done, so the bytes it points at outlive it.
  pthread_join(writer_->thread, nullptr);
}

bool WriteBehind::behind() const {
  return writer_ != nullptr;
}

void WriteBehind::start(std::span<const Piece> pieces) {
  wait();
  if (pieces.empty()) return;
  if (!writer_) {
    file_.write(pieces);
    return;
  }
  writer_->job = pieces;
  writer_->has_job.store(true);
  in_flight_ = true;
  writer_->wake_if(writer_->writer_asleep);
}

void WriteBehind::wait() {
  if (!in_flight_) return;
  writer_->wait_until([this] { return !writer_->has_job.load(); }, writer_->caller_asleep);
  in_flight_ = false;
  if (std::exception_ptr failure = std::exchange(writer_->failure, nullptr)) {
    std::rethrow_exception(failure);
  }
}

}  // namespace ulpurge::platform
