/*
 * Blocks every signal in the caller just long enough to create one thread with a chosen stack
 * size, then restores the caller's mask.
 */
#include "platform/quiet_thread.h"

#include <signal.h>

namespace ulpurge::platform {

int start_quiet_thread(StartThread start_thread, pthread_t* thread, std::size_t stack_size,
                       void* (*body)(void*), void* arg) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return error;
  error = pthread_attr_setstacksize(&attributes, stack_size);
  if (error == 0) {
    // The new thread takes the mask in force when it is made.
    sigset_t all{};
    sigset_t saved{};
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    error = start_thread(thread, &attributes, body, arg);
    // Reached when the start fails too, so the error is returned only after the caller's mask is
    // back.
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  pthread_attr_destroy(&attributes);
  return error;
}

}  // namespace ulpurge::platform
