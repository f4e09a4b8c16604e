#include "platform/write_behind.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <cerrno>
#include <exception>
#include <utility>

#include "platform/quiet_thread.h"

namespace ulpurge::platform {
namespace {

bool several_processors() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  return sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 1;
}

// A semaphore of the process's own. Posting one that nobody waits on makes no system call,
// so the pass hands a block on at the cost of a store.
class Semaphore {
 public:
  Semaphore() { sem_init(&semaphore_, 0, 0); }
  ~Semaphore() { sem_destroy(&semaphore_); }
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void post() { sem_post(&semaphore_); }
  void wait() {
    while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
    }
  }

 private:
  sem_t semaphore_;
};

}  // namespace

// The writing thread and what it shares with the caller. The caller sets the job and posts
// `handed_on`; the thread makes the write, notes its failure and posts `done`. Each side reads
// what the other wrote only after the semaphore that follows it, so nothing else is shared.
struct WriteBehind::Writer {
  File& file;
  pthread_t thread{};
  Semaphore handed_on;
  Semaphore done;
  // Set with the last post of `handed_on`: there is no job, the thread ends.
  bool quit = false;
  std::span<const Piece> job;
  std::exception_ptr failure;

  explicit Writer(File& target) : file(target) {}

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
