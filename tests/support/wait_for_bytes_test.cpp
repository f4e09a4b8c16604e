#include "support/wait_for_bytes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "support/pseudo_terminal.h"

namespace ulpurge::test_support {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal; what the slave side writes is read on the master side.
struct WaitForBytes : PseudoTerminalTest {
  void send(std::string_view bytes) const {
    EXPECT_EQ(::write(slave, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

TEST_F(WaitForBytes, WaitsForBytesThatArriveInPiecesAfterTheCall) {
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    send("ab");
    std::this_thread::sleep_for(50ms);
    send("cd");
  });
  std::string received;
  EXPECT_TRUE(wait_for_bytes(master, received, "bcd")) << received;
  writer.join();
  EXPECT_EQ(received, "abcd");
}

TEST_F(WaitForBytes, GivesUpAtTheDeadlineWhenTheBytesNeverCome) {
  send("ab");
  std::string received;
  EXPECT_FALSE(wait_for_bytes(master, received, "abc", Clock::now() + 100ms)) << received;
}

// What the end-to-end harness relies on once the program has ended: the read goes on through a
// pause in the output until the slave side is closed and everything written before the close is
// read, and then it reports the end.
TEST_F(WaitForBytes, AfterTheSlaveSideClosesEverythingWrittenIsReadAndThenTheEnd) {
  // The second piece is more than the terminal holds at once, so the writer waits for the reader.
  const std::string first = "first";
  const std::string second = std::string(200'000, 'x') + "end";
  std::thread writer([&] {
    send(first);
    std::this_thread::sleep_for(50ms);
    send(second);
    close_slave();
  });
  std::string received;
  const ReadEnd end = read_until(
      master, [&](std::string_view bytes) { received.append(bytes); }, [] { return false; },
      Clock::now() + k_patience);
  // A writer still waiting for a reader that stopped early gets an error instead of hanging.
  close_master();
  writer.join();
  EXPECT_EQ(end, ReadEnd::closed);
  EXPECT_EQ(received.size(), first.size() + second.size());
  EXPECT_TRUE(received == first + second);
}

}  // namespace
}  // namespace ulpurge::test_support
