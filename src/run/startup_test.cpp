#include "run/startup.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <new>

#include "console/screen.h"
#include "console/terminal_display.h"
#include "log/run_files.h"
#include "platform/tick_clock.h"
#include "support/fake_clock.h"
#include "support/fake_folder.h"
#include "support/terminal_pipe.h"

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

// A run that could not start the threads it may need is refused like one without the memory,
// and its reason line names the limit that refused it, with the remedy for that limit.
TEST(StartupChecks, AThreadLimitIsRefusedAsTooBigAndNamedInTheReason) {
  using platform::ThreadLimit;
  struct Case {
    ThreadLimit (*limit)();
    std::optional<std::string_view> refusal;
    std::string_view named;
  };
  const Case cases[] = {
      {[] { return ThreadLimit::none; }, std::nullopt, ""},
      {[] { return ThreadLimit::user_processes; }, "Program too big", "ulimit -u"},
      {[] { return ThreadLimit::system_threads; }, "Program too big", "kernel.threads-max"},
      {[] { return ThreadLimit::control_group; }, "Program too big", "pids.max"},
  };
  for (const Case& c : cases) {
    const auto refusal = startup_check({yes, memory_yes, yes, c.limit}, 80, 25);
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << c.named;
    if (!refusal) continue;
    EXPECT_EQ(refusal->text, *c.refusal);
    EXPECT_NE(refusal->reason.find(c.named), std::string::npos) << refusal->reason;
    EXPECT_EQ(refusal->reason.find("memory"), std::string::npos) << refusal->reason;
  }
  // The memory is asked first, the processor after.
  EXPECT_EQ(startup_refusal({yes, memory_no, yes, cases[1].limit}, 80, 25), "Program too big");
  EXPECT_EQ(startup_check({yes, memory_no, yes, cases[1].limit}, 80, 25)->reason.find("ulimit"),
            std::string::npos);
  EXPECT_EQ(startup_refusal({yes, memory_yes, no, cases[2].limit}, 80, 25), "Program too big");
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
}

// The bytes the process's allocator has handed out and not had back.
std::size_t bytes_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Protects the promise of "Program too big": a run that passes the check is not stopped
// halfway for memory the check did not ask for. What a run holds at its peak (the upload log
// open, the work file with its purge, the screen and the terminal's gathering) is measured
// here, not added up again, so that a buffer that an owner does not count shows.
TEST(StartupChecks, WhatARunReservesAtItsPeakFitsInWhatTheCheckAsksFor) {
  {
    const std::size_t before = bytes_in_use();
    // Called as a function, so that the compiler cannot leave the allocation out.
    void* const probe = ::operator new(1 << 20);
    const bool counted = bytes_in_use() - before >= (1 << 20);
    ::operator delete(probe);
    if (!counted) GTEST_SKIP() << "the allocator keeps no count";
  }
  for (const auto& [width, height] : {std::pair{80, 25}, std::pair{1000, 1000}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    test_support::FakeFolder folder;
    folder.add_file(std::string(log::k_upload_log_name), "01-01-90 FILE1.ZIP JOHN\r\n");
    test_support::Pipe terminal;
    test_support::TickingClock clock;
    const std::size_t before = bytes_in_use();
    {
      log::RunFiles files(folder);
      files.open_upload_log();
      files.open_work_file();
      console::Screen screen(width, height);
      console::TerminalDisplay display(terminal.write_end.get(), width, height,
                                       platform::ColourMode::indexed, clock);
      EXPECT_LE(bytes_in_use() - before, run_memory(width, height) - k_memory_no_owner_names);
      files.close_all();
    }
  }
}

TEST(StartupChecks, ThisMachinePasses) {
  EXPECT_EQ(startup_refusal(real_host_probe(), 80, 25), std::nullopt);
  EXPECT_EQ(startup_refusal(real_host_probe(), 1000, 1000), std::nullopt);
}

}  // namespace
}  // namespace ulpurge::run
