#include "run/startup.h"

#include <gtest/gtest.h>

#include "console/display.h"
#include "console/terminal_display.h"
#include "log/run_files.h"

namespace ulpurge::run {
namespace {

bool yes() {
  return true;
}
bool no() {
  return false;
}
// The memory asked of the last probe, 0 when none was asked.
std::size_t g_asked = 0;
bool memory_yes(std::size_t bytes) {
  g_asked = bytes;
  return true;
}
bool memory_no(std::size_t bytes) {
  g_asked = bytes;
  return false;
}

TEST(StartupChecks, FirstFailingCheckNamesTheRefusal) {
  struct Case {
    HostProbe probe;
    int width;
    int height;
    std::optional<std::string_view> refusal;
  };
  const Case cases[] = {
      {{yes, memory_yes, yes}, 80, 25, std::nullopt},
      {{no, memory_yes, yes}, 80, 25, "No DOS 2.0+"},
      {{no, memory_no, no}, 80, 25, "No DOS 2.0+"},
      {{yes, memory_no, yes}, 80, 25, "Program too big"},
      {{yes, memory_no, no}, 80, 25, "Program too big"},
      {{yes, memory_yes, no}, 80, 25, "No 80286+"},
      // A terminal of absurd size is a screen that does not fit.
      {{yes, memory_yes, yes}, 1000, 1000, std::nullopt},
      {{yes, memory_yes, yes}, 1001, 25, "Program too big"},
      {{yes, memory_yes, yes}, 80, 1001, "Program too big"},
      {{yes, memory_yes, no}, 65535, 65535, "Program too big"},
      {{no, memory_yes, yes}, 65535, 65535, "No DOS 2.0+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup_refusal(c.probe, c.width, c.height), c.refusal)
        << c.width << " x " << c.height;
  }
}

TEST(StartupChecks, TheMemoryAskedForIsWhatTheRunOnThatScreenNeeds) {
  struct Case {
    int width;
    int height;
    std::size_t asked;  // 0: refused without asking
  };
  const Case cases[] = {
      {80, 25, run_memory(80, 25)},
      {1000, 1000, run_memory(1000, 1000)},
      {1001, 1000, 0},
      {65535, 65535, 0},
  };
  for (const auto& c : cases) {
    g_asked = 0;
    startup_refusal({yes, memory_yes, yes}, c.width, c.height);
    EXPECT_EQ(g_asked, c.asked) << c.width << " x " << c.height;
  }
  // Two input files, each with its two read blocks and longest line, the purge's two copy
  // buffers, the screen's cells and what the console gathers for its device.
  const std::size_t files = 2 * (log::k_read_blocks * log::k_read_block_size + log::k_max_line) +
                            2 * log::k_copy_buffer_size;
  EXPECT_GE(run_memory(80, 25),
            files + 80 * 25 * sizeof(console::Cell) + console::most_gathered_output(80));
  EXPECT_GE(run_memory(1000, 1000),
            files + 1000 * 1000 * sizeof(console::Cell) + console::most_gathered_output(1000));
}

TEST(StartupChecks, ThisMachinePasses) {
  EXPECT_EQ(startup_refusal(real_host_probe(), 80, 25), std::nullopt);
  EXPECT_EQ(startup_refusal(real_host_probe(), 1000, 1000), std::nullopt);
}

}  // namespace
}  // namespace ulpurge::run
