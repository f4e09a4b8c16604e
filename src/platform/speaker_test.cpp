#include "platform/speaker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fault/fault.h"
#include "platform/unique_fd.h"

namespace ulpurge::platform {
namespace {

using std::chrono::steady_clock;

// Terminals and files where no speaker can be driven: each tone is one ring of the bell.
struct NotAConsole {
  std::string name;
  // Gives a fresh descriptor that the caller must close, or -1.
  int (*open_fd)();
};

const NotAConsole k_not_consoles[] = {
    {"no terminal", [] { return -1; }},
    {"/dev/null", [] { return open("/dev/null", O_WRONLY | O_CLOEXEC); }},
    {"pipe",
     [] {
       // Only the write end is kept. With no reader left, a write to it would raise SIGPIPE.
       int ends[2];
       if (pipe2(ends, O_CLOEXEC) != 0) return -1;
       close(ends[0]);
       return ends[1];
     }},
    {"pseudo-terminal", [] { return posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC); }},
};

constexpr unsigned k_divisor = 1492;
constexpr double k_seconds = 0.2;

TEST(Speaker, AwayFromAConsoleEachToneRingsOnceOnTheQueueingThread) {
  for (const auto& place : k_not_consoles) {
    UniqueFd fd(place.open_fd());
    // Here -1 is the case itself; for the others it means the open failed, and the test would just
    // repeat the first case.
    if (place.name != "no terminal") {
      ASSERT_GE(fd.get(), 0) << place.name;
    }
    std::vector<std::thread::id> rings;
    auto device = make_tone_device(fd.get(), [&] { rings.push_back(std::this_thread::get_id()); });
    std::array<Tone, k_tone_queue_capacity> queue{};
    device->start(queue);

    const auto began = steady_clock::now();
    device->play(k_divisor, k_seconds);
    device->play(k_divisor, k_seconds);
    ASSERT_EQ(rings.size(), 2u) << place.name;
    EXPECT_EQ(rings[0], std::this_thread::get_id()) << place.name;
    EXPECT_EQ(rings[1], std::this_thread::get_id()) << place.name;
    // The tone now sounding still counts as pending, so two tones just queued give 2.
    EXPECT_EQ(device->pending(), 2u) << place.name;

    // The bell is short, but the tones keep their length, one after the other.
    device->wait_until_silent();
    // Two tones of 0.2 s make 400 ms, less 10 ms of tolerance. Tones that overlapped would end
    // after about 200 ms and fail here.
    EXPECT_GE(steady_clock::now() - began, std::chrono::milliseconds(390)) << place.name;
    EXPECT_EQ(device->pending(), 0u) << place.name;
    EXPECT_EQ(rings.size(), 2u) << place.name;
    device->shut_down();
  }
}

TEST(Speaker, ShutDownSilencesAToneAndTheMachineryCanStartAgain) {
  int rings = 0;
  auto device = make_tone_device(-1, [&] { ++rings; });
  std::array<Tone, k_tone_queue_capacity> queue{};

  device->start(queue);
  // Ten seconds is far longer than the test needs, so silence after shut_down() means the tone was
  // cut, not finished.
  device->play(k_divisor, 10.0);
  ASSERT_TRUE(device->sounding());
  device->shut_down();
  EXPECT_FALSE(device->sounding());
  // With the device shut down, neither this wait nor a second shut_down() may hang.
  device->wait_until_silent();
  device->shut_down();

  device->start(queue);
  device->play(k_divisor, 0.01);
  // One ring from the tone that was cut and one from this one, counted before the wait because the
  // bell rings at queueing.
  EXPECT_EQ(rings, 2);
  device->wait_until_silent();
  EXPECT_FALSE(device->sounding());
  device->shut_down();
}

TEST(Speaker, TonesWithoutABellKeepTheirTiming) {
  auto device = make_tone_device(-1, nullptr);
  std::array<Tone, k_tone_queue_capacity> queue{};
  device->start(queue);
  const auto began = steady_clock::now();
  device->play(k_divisor, k_seconds);
  EXPECT_TRUE(device->sounding());
  device->wait_until_silent();
  EXPECT_GE(steady_clock::now() - began, std::chrono::milliseconds(190));
  // Destruction shuts the machinery down.
}

// The tones behind the sounding one go; that one plays on, and the queue takes tones again.
TEST(Speaker, DroppingTheQueueKeepsOnlyTheSoundingTone) {
  int rings = 0;
  auto device = make_tone_device(-1, [&] { ++rings; });
  std::array<Tone, k_tone_queue_capacity> queue{};
  device->start(queue);
  device->drop_queued();
  EXPECT_FALSE(device->sounding());
  for (int i = 0; i < 5; ++i) device->play(k_divisor, 10.0);
  ASSERT_EQ(device->pending(), 5u);
  device->drop_queued();
  EXPECT_EQ(device->pending(), 1u);
  device->play(k_divisor, 10.0);
  EXPECT_EQ(device->pending(), 2u);
  EXPECT_EQ(rings, 6);
  device->shut_down();
  EXPECT_FALSE(device->sounding());
}

// The signal mask of the calling thread.
sigset_t blocked_now() {
  sigset_t mask{};
  // With a null new set the call changes nothing and only reports the mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

bool same_signals(const sigset_t& a, const sigset_t& b) {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&a, sig) != sigismember(&b, sig)) return false;
  }
  return true;
}

TEST(Speaker, APlayerThatCannotStartIsFaultSevenAndLeavesNothingBehind) {
  int rings = 0;
  auto device = make_tone_device(
      -1, [&] { ++rings; },
      [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; });
  std::array<Tone, k_tone_queue_capacity> queue{};
  const sigset_t before = blocked_now();
  try {
    device->start(queue);
    ADD_FAILURE() << "the start did not fail";
  } catch (const fault::Fault& fault) {
    EXPECT_EQ(fault.number, fault::k_fault_out_of_memory);
  }
  // The signals the caller takes are as before, and no tone is played or rung.
  EXPECT_TRUE(same_signals(blocked_now(), before));
  device->play(k_divisor, k_seconds);
  EXPECT_EQ(rings, 0);
  EXPECT_FALSE(device->sounding());
  device->wait_until_silent();
  device->shut_down();
}

// What the real start was asked for: the stack size, and whether the signals the program
// handles were blocked for the new thread.
std::size_t g_stack_asked = 0;
bool g_all_blocked = false;

TEST(Speaker, ThePlayerHasTheStackThatIsCheckedAtStartAndTakesNoSignals) {
  auto device = make_tone_device(
      -1, nullptr,
      [](pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* arg) {
        pthread_attr_getstacksize(attributes, &g_stack_asked);
        // The new thread starts with the mask in force now.
        const sigset_t mask = blocked_now();
        g_all_blocked = true;
        for (const int sig :
             {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGXFSZ, SIGPIPE}) {
          g_all_blocked = g_all_blocked && sigismember(&mask, sig) == 1;
        }
        return pthread_create(thread, attributes, body, arg);
      });
  std::array<Tone, k_tone_queue_capacity> queue{};
  device->start(queue);
  EXPECT_EQ(g_stack_asked, k_player_stack_size);
  EXPECT_TRUE(g_all_blocked);
  device->play(k_divisor, 0.01);
  device->wait_until_silent();
  EXPECT_FALSE(device->sounding());
  device->shut_down();
}

}  // namespace
}  // namespace ulpurge::platform
