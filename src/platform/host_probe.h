#pragma once
// What the start-up checks ask of the host system before a run begins. Each answer is had from
// the system's own figures and limits, cheaply: no thread is started, no memory is touched, and
// no exception can be thrown, so that a probe under a tight limit refuses and never aborts.

#include <cstddef>
#include <string_view>

namespace ulpurge::platform {

// The file calls of the board's folder need openat, O_CLOEXEC and O_NOFOLLOW opens and
// fdatasync: a Linux kernel of version 3 or later.
bool kernel_has_file_layer();

// The processor has the instruction set the program was built for.
bool processor_supported();
// The processor and the kernel let the program use the 256-bit vector instructions (AVX2).
// The processor is asked once for both answers.
bool processor_has_avx2();

// Whether `bytes` of memory and the stacks of every thread a run may have going at once (the
// work file's writer and the tone's player) can be had together: the address-space and data
// limits, and the system's own commit limit, are asked by mapping that much and unmapping it.
bool memory_available(std::size_t bytes);

// The limit that keeps a run from starting the threads it may have going at once, if any.
enum class ThreadLimit {
  none,
  user_processes,  // the processes and threads the user may have (RLIMIT_NPROC, ulimit -u)
  system_threads,  // the threads the whole system may have (kernel.threads-max)
  control_group,   // the tasks the process's control group may have (pids.max)
};
ThreadLimit thread_limit();
// The same for `threads` more threads, the system's figures read under `root` ("" for the real
// /proc and /sys), with at most `processes_limit` tasks for the user (none when negative).
ThreadLimit thread_limit(int threads, std::string_view root, long long processes_limit);

// The threads a run may have going at once besides its main thread.
inline constexpr int k_most_threads = 2;

}  // namespace ulpurge::platform
