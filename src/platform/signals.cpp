#include "platform/signals.h"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace ulpurge::platform {
namespace {

// The break request, set by the interrupt key and read by the break check.
volatile std::sig_atomic_t g_break_request = 0;
// Set when the run continues after a stop; the screen is drawn again at the next chance.
volatile std::sig_atomic_t g_repaint_request = 0;

// What a terminating signal needs to put the terminal back. A signal handler can reach nothing
// else; it is written once before the run begins and only read afterwards.
volatile std::sig_atomic_t g_restore_armed = 0;
TerminalRestore g_restore;

constexpr std::array k_terminating = {SIGTERM, SIGHUP, SIGQUIT};

struct Saved {
  int signal;
  struct sigaction action;
};
constexpr std::size_t k_first_terminating = 5;
std::array<Saved, k_first_terminating + k_terminating.size()> g_previous{};
bool g_installed = false;

extern "C" void on_interrupt(int) {
  g_break_request = 1;
}

// The terminal as it was found, and a tone still sounding on the PC speaker switched off (on
// any other terminal the request is refused, harmlessly).
void put_back() {
  if (!g_restore_armed) return;
  const int saved_errno = errno;
  ioctl(g_restore.fd, KIOCSOUND, 0);
  errno = saved_errno;
  restore_terminal_from_signal(g_restore);
}

extern "C" void on_terminate(int sig) {
  put_back();
  // Die of the signal as the sender expects.
  signal(sig, SIG_DFL);
  raise(sig);
}

extern "C" void on_stop(int);

void set_stop_handler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
}

// The stop key: the shell gets its terminal back while the run is stopped, and the run takes
// its own modes again when it continues.
extern "C" void on_stop(int) {
  const int saved_errno = errno;
  put_back();
  set_stop_handler(SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stopped here until continued
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  set_stop_handler(on_stop);
  if (g_restore_armed) {
    reapply_terminal_from_signal(g_restore);
    g_repaint_request = 1;
  }
  errno = saved_errno;
}

void install(std::size_t slot, int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  g_previous[slot].signal = sig;
  sigaction(sig, &action, &g_previous[slot].action);
}

}  // namespace

SignalHandlers::SignalHandlers() {
  g_break_request = 0;
  g_repaint_request = 0;
  install(0, SIGINT, on_interrupt, SA_RESTART);
  install(1, SIGXFSZ, SIG_IGN, 0);
  // Standard error may be a pipe whose reader has gone; the messages are then lost, but the
  // run goes on to its end.
  install(2, SIGPIPE, SIG_IGN, 0);
  install(3, SIGTSTP, on_stop, SA_RESTART);
  // A run in the background (started with &, or continued with bg) still puts the terminal
  // back and ends when told to: its terminal calls, in the handlers too, must not stop it.
  install(4, SIGTTOU, SIG_IGN, 0);
  for (std::size_t i = 0; i < k_terminating.size(); ++i) {
    install(k_first_terminating + i, k_terminating[i], on_terminate, SA_RESETHAND);
  }
  g_installed = true;
}

SignalHandlers::~SignalHandlers() {
  remove();
}

void SignalHandlers::remove() {
  if (!g_installed) return;
  for (auto& saved : g_previous) sigaction(saved.signal, &saved.action, nullptr);
  g_installed = false;
  disarm_terminal_restore();
}

bool SignalHandlers::take_break_request() {
  if (!g_break_request) return false;
  g_break_request = 0;
  return true;
}

void SignalHandlers::clear_break_request() {
  g_break_request = 0;
}

bool SignalHandlers::take_repaint_request() {
  if (!g_repaint_request) return false;
  g_repaint_request = 0;
  return true;
}

void SignalHandlers::arm_terminal_restore(const TerminalRestore& record) {
  g_restore_armed = 0;
  g_restore = record;
  g_restore_armed = 1;
}

void SignalHandlers::disarm_terminal_restore() {
  g_restore_armed = 0;
}

}  // namespace ulpurge::platform
