#include "platform/speaker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ulpurge::platform {
namespace {

using std::chrono::steady_clock;

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Terminals and files where no speaker can be driven: each tone is one ring of the bell.
struct NotAConsole {
  std::string name;
  int (*open_fd)();
};

const NotAConsole k_not_consoles[] = {
    {"no terminal", [] { return -1; }},
    {"/dev/null", [] { return open("/dev/null", O_WRONLY | O_CLOEXEC); }},
    {"pipe",
     [] {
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
    Fd fd(place.open_fd());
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
    EXPECT_EQ(device->pending(), 2u) << place.name;

    // The bell is short, but the tones keep their length, one after the other.
    device->wait_until_silent();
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
  device->play(k_divisor, 10.0);
  ASSERT_TRUE(device->sounding());
  device->shut_down();
  EXPECT_FALSE(device->sounding());
  device->wait_until_silent();
  device->shut_down();

  device->start(queue);
  device->play(k_divisor, 0.01);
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

}  // namespace
}  // namespace ulpurge::platform
