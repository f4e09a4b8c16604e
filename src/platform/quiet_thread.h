#pragma once
// Threads of the program's own that take no signals, so that every handler runs on the main
// thread and a break or a stop always finds it there.

#include <pthread.h>

#include <cstddef>

namespace ulpurge::platform {

// How a thread is started: pthread_create, or a stand-in in tests.
using StartThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Starts `body(arg)` on a thread with a stack of `stack_size` bytes and every signal blocked.
// The caller's own signal mask is kept. Gives 0, or the error number of the failure.
int start_quiet_thread(StartThread start_thread, pthread_t* thread, std::size_t stack_size,
                       void* (*body)(void*), void* arg);

}  // namespace ulpurge::platform
