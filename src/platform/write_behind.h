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

// The writing thread only makes the file's write, so a small stack does; a run counts it in the
// memory it makes sure of at start.
inline constexpr std::size_t k_writer_stack_size = 64 * 1024;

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
  // The writes are many from here on: the thread left for this (where_it_helps) is started,
  // where more than one processor is usable. Once only; nothing otherwise.
  void go_behind();

 private:
  struct Writer;
  void start_thread();

  File& file_;
  std::unique_ptr<Writer> writer_;
  bool in_flight_ = false;
  // The thread is still to be started, by go_behind.
  bool thread_wanted_ = false;
};

}  // namespace ulpurge::platform
