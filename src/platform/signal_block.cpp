#include "platform/signal_block.h"

#include <pthread.h>

#include <initializer_list>

namespace ulpurge::platform {

SignalBlock::SignalBlock() {
  sigset_t held{};
  sigfillset(&held);
  for (const int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&held, own);
  }
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

SignalBlock::~SignalBlock() {
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace ulpurge::platform
