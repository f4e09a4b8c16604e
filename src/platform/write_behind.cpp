#include "platform/write_behind.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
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

// A page-aligned buffer and how much of it holds bytes not written yet.
struct DiskGathering {
  static constexpr std::size_t k_page = 4096;
  struct Free {
    void operator()(char* bytes) const { ::operator delete[](bytes, std::align_val_t{k_page}); }
  };
  std::unique_ptr<char[], Free> bytes;
  std::size_t held = 0;

  // Null when the memory cannot be had: the pieces are then written as they are.
  static std::unique_ptr<DiskGathering> make() {
    auto* memory = static_cast<char*>(
        ::operator new[](k_disk_gathering_size, std::align_val_t{k_page}, std::nothrow));
    std::unique_ptr<char[], Free> owned(memory);
    std::unique_ptr<DiskGathering> gathering(new (std::nothrow) DiskGathering);
    if (!memory || !gathering) return nullptr;
    gathering->bytes = std::move(owned);
    return gathering;
  }

  // Writes the whole pages held (every byte when `all`), so that the file's end stays on a
  // page; the rest moves to the front. What a failed write did not take is dropped with it.
  void write(File& file, bool all) {
    const auto end = static_cast<std::size_t>(file.written()) + held;
    const std::size_t whole = all ? held : held - std::min(held, end % k_page);
    if (whole == 0) return;
    const std::size_t rest = held - whole;
    held = 0;
    const Piece piece{bytes.get(), whole};
    file.write({&piece, 1});
    std::memmove(bytes.get(), bytes.get() + whole, rest);
    held = rest;
    // The disk gets the pages behind the pass, not all at the one sync before the rotation.
    file.start_writeback();
  }

  void add(File& file, std::span<const Piece> pieces) {
    for (Piece piece : pieces) {
      while (piece.size > 0) {
        const std::size_t taken = std::min(piece.size, k_disk_gathering_size - held);
        std::memcpy(bytes.get() + held, piece.data, taken);
        held += taken;
        piece.data += taken;
        piece.size -= taken;
        if (held == k_disk_gathering_size) write(file, false);
      }
    }
    write(file, false);
  }
};

void WriteBehind::write_now(File& file, DiskGathering* gathering, std::span<const Piece> pieces) {
  if (gathering) {
    gathering->add(file, pieces);
  } else {
    file.write(pieces);
  }
}

// The writing thread and what it shares with the caller. The caller sets the job and posts
// `handed_on`; the thread makes the write, notes its failure and posts `done`. Each side reads
// what the other wrote only after the semaphore that follows it, so nothing else is shared.
struct WriteBehind::Writer {
  File& file;
  DiskGathering* gathering;
  pthread_t thread{};
  const bool look_again;
  Semaphore handed_on{look_again};
  Semaphore done{look_again};
  // Set with the last post of `handed_on`: there is no job, the thread ends.
  bool quit = false;
  std::span<const Piece> job;
  std::exception_ptr failure;

  Writer(File& target, DiskGathering* pages, bool several)
      : file(target), gathering(pages), look_again(several) {}

  static void* body(void* self) {
    static_cast<Writer*>(self)->serve();
    return nullptr;
  }

  void serve() {
    for (;;) {
      handed_on.wait();
      if (quit) return;
      try {
        write_now(file, gathering, job);
      } catch (...) {
        failure = std::current_exception();
      }
      done.post();
    }
  }
};

WriteBehind::WriteBehind(File& file, WritingThread thread) : file_(file) {
  // On a disk many small pieces cost the file system more than one copy of them does.
  if (file.on_disk()) gathering_ = DiskGathering::make();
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
  writer_ = std::make_unique<Writer>(file_, gathering_.get(), several_processors());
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
    write_now(file_, gathering_.get(), pieces);
    return;
  }
  writer_->job = pieces;
  in_flight_ = true;
  writer_->handed_on.post();
}

void WriteBehind::write_out() {
  wait();
  if (gathering_) gathering_->write(file_, true);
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
