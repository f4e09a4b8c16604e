#include "platform/signals.h"

#include <linux/kd.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

namespace ulpurge::platform {
namespace {

// The break request, set by the interrupt key and read by the break check.
volatile std::sig_atomic_t g_break_request = 0;

// The fixed signals whose default action ends the process; the real-time ones follow them.
constexpr std::array k_terminating = {
    SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGSEGV, SIGUSR1, SIGUSR2,
    SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS,
};

struct Saved {
  int signal = 0;
  struct sigaction action {};
};
// Room for every signal there is.
std::array<Saved, _NSIG> g_previous{};
std::size_t g_saved = 0;
bool g_installed = false;
// The handlers that put the terminal back are in place.
bool g_for_terminal = false;

extern "C" void on_interrupt(int) {
  g_break_request = 1;
}

// The terminal as it was found, and a tone still sounding on the PC speaker switched off (on
// any other terminal the request is refused, harmlessly).
void put_back() {
  const int saved_errno = errno;
  const int fd = armed_terminal_descriptor();
  if (fd >= 0) ioctl(fd, KIOCSOUND, 0);
  hand_back_terminal_from_signal();
  errno = saved_errno;
}

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  // Nothing else of the program's runs inside a handler, SIGTTOU included: held, it neither
  // stops the handler nor keeps it from its terminal calls.
  sigfillset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void let_in(int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// Dies of the signal as the sender expects: its default action, let in once the terminal is
// back.
extern "C" void on_terminate(int sig) {
  put_back();
  set_handler(sig, SIG_DFL);
  raise(sig);
  let_in(sig);
}

extern "C" void on_stop(int);

// The stop key: the shell gets its terminal back while the run is stopped, and the run takes
// it back when it goes on in the foreground.
extern "C" void on_stop(int) {
  const int saved_errno = errno;
  put_back();
  set_handler(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  let_in(SIGTSTP);  // stopped here until continued
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  set_handler(SIGTSTP, on_stop);
  reclaim_terminal_from_signal();
  errno = saved_errno;
}

// Continued, after a stop of any kind: in the foreground the terminal is taken back at once;
// in the background the run's next terminal call stops it again.
extern "C" void on_continue(int) {
  reclaim_terminal_from_signal();
}

// Sets the signal's action, reading the one before in the same call; it is noted for the
// restore only where it was another.
void install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = handler == SIG_DFL || handler == SIG_IGN ? 0 : SA_RESTART;
  sigfillset(&action.sa_mask);
  Saved& saved = g_previous[g_saved];
  saved.signal = sig;
  if (sigaction(sig, &action, &saved.action) == 0 && saved.action.sa_handler != handler) {
    ++g_saved;
  }
}

}  // namespace

bool ends_by_terminating_handler(int sig) {
  return std::find(k_terminating.begin(), k_terminating.end(), sig) != k_terminating.end() ||
         (sig >= SIGRTMIN && sig <= SIGRTMAX);
}

SignalHandlers::SignalHandlers() {
  g_break_request = 0;
  take_terminal_repaint_request();
  g_saved = 0;
  g_for_terminal = false;
  install(SIGINT, on_interrupt);
  install(SIGXFSZ, SIG_IGN);
  // Standard error may be a pipe whose reader has gone; the messages are then lost, but the
  // run goes on to its end.
  install(SIGPIPE, SIG_IGN);
  // At its default whatever the parent left: a run in the background is stopped by it.
  install(SIGTTOU, SIG_DFL);
  g_installed = true;
}

void SignalHandlers::arm_for_terminal() {
  if (!g_installed || g_for_terminal) return;
  g_for_terminal = true;
  install(SIGTSTP, on_stop);
  install(SIGCONT, on_continue);
  for (const int sig : k_terminating) install(sig, on_terminate);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, on_terminate);
}

SignalHandlers::~SignalHandlers() {
  remove();
}

void SignalHandlers::remove() {
  if (!g_installed) return;
  for (std::size_t i = 0; i < g_saved; ++i) {
    sigaction(g_previous[i].signal, &g_previous[i].action, nullptr);
  }
  g_saved = 0;
  g_installed = false;
  g_for_terminal = false;
}

bool SignalHandlers::take_break_request() {
  if (!g_break_request) return false;
  g_break_request = 0;
  return true;
}

bool SignalHandlers::break_requested() {
  return g_break_request != 0;
}

void SignalHandlers::clear_break_request() {
  g_break_request = 0;
}

bool SignalHandlers::take_repaint_request() {
  return take_terminal_repaint_request();
}

}  // namespace ulpurge::platform
