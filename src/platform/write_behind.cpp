#include "platform/write_behind.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <utility>

#include "platform/quiet_thread.h"

namespace ulpurge::platform {
namespace {

// A block is handed on every few hundred microseconds, and waking a sleeping thread costs the
// waker and the woken tens of microseconds on a busy or virtual machine: a thread that waits
// for the other looks again for this long before it sleeps. On one processor it never looks
// again, for the other thread could not run meanwhile.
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

// A semaphore of the process's own. Posting one that nobody sleeps on makes no system call.
class Semaphore {
 public:
  explicit Semaphore(bool look_again) : look_again_(look_again) { sem_init(&semaphore_, 0, 0); }
  ~Semaphore() { sem_destroy(&semaphore_); }
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void post() { sem_post(&semaphore_); }
  void wait() {
    if (look_again_) {
      const auto until = std::chrono::steady_clock::now() + k_look_again_for;
      for (unsigned turn = 1;; ++turn) {
        if (sem_trywait(&semaphore_) == 0) return;
        if (turn % 64 == 0 && std::chrono::steady_clock::now() > until) break;
        pause_briefly();
      }
    }
    while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
    }
  }

 private:
  const bool look_again_;
  sem_t semaphore_;
};

}  // namespace

// The writing thread and what it shares with the caller. The caller sets the job and posts
// `handed_on`; the thread makes the write, notes its failure and posts `done`. Each side reads
// what the other wrote only after the semaphore that follows it, so nothing else is shared.
struct WriteBehind::Writer {
  File& file;
  pthread_t thread{};
  const bool look_again;
  Semaphore handed_on{look_again};
  Semaphore done{look_again};
  // Set with the last post of `handed_on`: there is no job, the thread ends.
  bool quit = false;
  std::span<const Piece> job;
  std::exception_ptr failure;

  Writer(File& target, bool several) : file(target), look_again(several) {}

  static void* body(void* self) {
    static_cast<Writer*>(self)->serve();
    return nullptr;
  }

  void serve() {
    for (;;) {
      handed_on.wait();
      if (quit) return;
      try {
        file.write(job);
      } catch (...) {
        failure = std::current_exception();
      }
      done.post();
    }
  }
};

WriteBehind::WriteBehind(File& file, WritingThread thread) : file_(file) {
  switch (thread) {
    case WritingThread::always:
      start_thread();
      break;
    case WritingThread::where_it_helps:
      thread_wanted_ = true;
      break;
    case WritingThread::never:
      break;
  }
}

void WriteBehind::go_behind() {
  if (!thread_wanted_) return;
  thread_wanted_ = false;
  if (several_processors()) start_thread();
}

void WriteBehind::start_thread() {
  writer_ = std::make_unique<Writer>(file_, several_processors());
  if (start_quiet_thread(pthread_create, &writer_->thread, k_writer_stack_size, &Writer::body,
                         writer_.get()) != 0) {
    writer_.reset();
  }
}

WriteBehind::~WriteBehind() {
  if (!writer_) return;
  // The bytes of the write in flight outlive it: it is done before the thread is told to end.
  if (in_flight_) writer_->done.wait();
  writer_->quit = true;
  writer_->handed_on.post();
  pthread_join(writer_->thread, nullptr);
}

void WriteBehind::start(std::span<const Piece> pieces) {
  wait();
  if (pieces.empty()) return;
  if (!writer_) {
    file_.write(pieces);
    return;
  }
  writer_->job = pieces;
  in_flight_ = true;
  writer_->handed_on.post();
}

void WriteBehind::wait() {
  if (!in_flight_) return;
  writer_->done.wait();
  in_flight_ = false;
  if (std::exception_ptr failure = std::exchange(writer_->failure, nullptr)) {
    std::rethrow_exception(failure);
  }
}

}  // namespace ulpurge::platform
