#pragma once
// A file's gathered writes, made behind the caller: a write is handed to a thread of its own,
// and the caller goes on reading and looking at the next block while the system takes it. One
// write is in flight at most, so the writes reach the file in the order they were handed on. A
// write's failure is raised by the next call that waits for it, before anything else is handed
// on: nothing after a failed write is ever written, and the file holds exactly what the system
// took.

#include <cstddef>
#include <memory>
#include <span>

#include "platform/folder.h"

namespace ulpurge::platform {

struct DiskGathering;

// The writing thread only makes the file's write, so a small stack does; a run counts it in the
// memory it makes sure of at start.
inline constexpr std::size_t k_writer_stack_size = 64 * 1024;
// What a file on a disk is written from: the pieces of one write are gathered into it and go
// out in whole pages, the rest of the last page held back for the next write. Enough for the
// largest write a purge hands on in one go; a larger one goes out in turns.
inline constexpr std::size_t k_disk_gathering_size = 512 * 1024;

// Whether the writes get a thread of their own. On one processor a second thread would only
// take turns with the caller, and a file written in one piece has nothing to overlap its write
// with: by default the thread is started only once the caller says more is coming (go_behind),
// and only where more than one processor is usable.
enum class WritingThread { where_it_helps, always, never };

class WriteBehind {
 public:
  // Starts the writing thread, or (where_it_helps) leaves it to go_behind. Without one (none
  // asked for, none started yet, or none to be had) each write is made at once by the caller
  // instead, which changes nothing but the speed.
  explicit WriteBehind(File& file, WritingThread thread = WritingThread::where_it_helps);
  // Waits for the write in flight and ends the thread; a failure of that write is dropped.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Waits for the write before, raising its fault, then hands `pieces` on. The pieces, and the
  // bytes they point at, must stay where they are until the next wait.
  void start(std::span<const Piece> pieces);
  // Waits until the write in flight, if any, is done, and raises the fault it met.
  void wait();
  // Waits as wait() does, then writes what is held back for a whole page, if anything: after
  // it the file holds every byte handed on.
  void write_out();
  // The writes are many from here on: the thread left for this (where_it_helps) is started,
  // where more than one processor is usable. Once only; nothing otherwise.
  void go_behind();

 private:
  struct Writer;
  void start_thread();
  // The write itself, on whichever thread makes it.
  static void write_now(File& file, struct DiskGathering* gathering, std::span<const Piece> pieces);

  File& file_;
  // Where the file is on a disk, the pages its writes are gathered into.
  std::unique_ptr<DiskGathering> gathering_;
  std::unique_ptr<Writer> writer_;
  bool in_flight_ = false;
  // The thread is still to be started, by go_behind.
  bool thread_wanted_ = false;
};

}  // namespace ulpurge::platform
