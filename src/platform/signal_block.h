#pragma once
// Signals held off for a short stretch that must not be cut in two: while one lives, no signal
// that could end or stop the process is delivered, whoever sends it (a kill, the terminal's
// keys, a hang-up, a timer, the real-time signals); each waits and comes once the block ends.
// The signals of a fault, an abort and a bad address are held too when another process sends
// them: the system itself still delivers the ones that the program's own code raises, by their
// default action, so a real fault still ends the process instead of hanging it. SIGKILL and
// SIGSTOP cannot be held by anyone. The program's own threads take no signals at all, so the
// calling thread's mask is the process's.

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
