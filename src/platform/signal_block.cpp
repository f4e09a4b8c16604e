/*
 * The constructor saves the calling thread's mask and the destructor restores it, so blocks can
 * nest.
 */
#include "platform/signal_block.h"

#include <pthread.h>

namespace ulpurge::platform {

SignalBlock::SignalBlock() {
  sigset_t held{};
  sigfillset(&held);
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

SignalBlock::~SignalBlock() {
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace ulpurge::platform
