#pragma once
// Signals held off for a short stretch that must not be cut in two: while one lives, no signal
// that comes from outside the process (a kill, the terminal's keys, a hang-up, a timer) is
// delivered; each waits and comes once the block ends. SIGKILL and SIGSTOP cannot be held by
// anyone, and the signals that a fault of the program's own code raises (a bad address, a bad
// instruction, an abort) are not held, for holding those would hang the process instead of
// ending it. The program's own threads take no signals at all, so the calling thread's mask is
// the process's.

#include <signal.h>

namespace ulpurge::platform {

class SignalBlock {
 public:
  SignalBlock();
  // Puts the mask back as it was, which lets the held signals in.
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace ulpurge::platform
