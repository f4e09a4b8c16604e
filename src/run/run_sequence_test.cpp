#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

#include "log/text_files_testing.h"

namespace ulpurge::run {
namespace {

using log::testing::read_file;
using log::testing::write_file;

// The run ends by leaving the process; here it leaves the test's call instead.
struct Exited {};

// Whatever the run waits for, it waits with everything it printed shown: each wait notes how
// many pieces of text were still unshown (0 when all was shown).
struct Waits {
  const int* unshown = nullptr;
  std::vector<int> unshown_at_each;
  void note() {
    if (unshown) unshown_at_each.push_back(*unshown);
  }
};

class FakeHost final : public Host {
 public:
  Waits* waits = nullptr;
  // The break request is found at this break check (counted from 0), if any.
  int break_at = -1;
  int break_checks = 0;
  std::vector<std::string> events;

  bool take_break_request() override { return break_checks++ == break_at; }
  void discard_typeahead() override { events.push_back("discard"); }
  void show_cursor() override { events.push_back("show cursor"); }
  void restore_terminal() override {
    events.push_back("restore");
    if (waits) waits->note();
  }
  void remove_handlers() override { events.push_back("remove handlers"); }
  [[noreturn]] void exit_process() override { throw Exited{}; }
};

// Keeps the lines as printed: text and line ends, nothing of the cells; and counts what has
// not been shown yet.
class Transcript final : public platform::Display {
 public:
  std::vector<std::string> lines{""};
  int rings = 0;
  int unshown = 0;
  void cell_written(int, int, platform::Cell) override {}
  void cleared(std::uint8_t) override {}
  void scrolled(std::uint8_t) override {}
  void colour_set(std::uint8_t) override {}
  void bell() override {}
  void text_printed(std::string_view bytes) override {
    lines.back() += bytes;
    ++unshown;
  }
  void line_ended() override {
    lines.emplace_back();
    ++unshown;
  }
  void flush_when_due(int, int) override {}
  void flush(int, int) override { unshown = 0; }
  void ring() override { ++rings; }
};

class CountingClock final : public platform::TickClock {
 public:
  std::uint64_t now = 0;
  Waits* waits = nullptr;
  std::uint64_t ticks() override { return now; }
  void wait_for_change() override {
    ++now;
    if (waits) waits->note();
  }
};

// Tones end at once; only their number matters here.
class SilentTone final : public platform::ToneDevice {
 public:
  int played = 0;
  Waits* waits = nullptr;
  void start(std::span<platform::Tone>) override {}
  void play(unsigned, double) override { ++played; }
  std::size_t pending() override { return 0; }
  void wait_until_silent() override {
    if (waits) waits->note();
  }
  void shut_down() override {}
};

class NoMemory final : public std::pmr::memory_resource {
  void* do_allocate(std::size_t, std::size_t) override { throw std::bad_alloc(); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

// Each run in a fresh scratch directory of its own.
class RunSequenceTest : public log::testing::ScratchDirTest {
 protected:
  // Runs the whole sequence for `tail`; gives the printed lines, the last one unfinished.
  std::vector<std::string> run(std::string_view tail, std::pmr::memory_resource* memory = nullptr) {
    console::Sound sound(clock_, tone_, memory ? memory : std::pmr::get_default_resource());
    console::Screen screen(80, 25);
    console::Console console(screen, transcript_, [&sound] { sound.queue_tone(); });
    log::TextFiles files;
    RunSequence sequence({console, sound, files, host_});
    EXPECT_THROW(sequence.execute(tail), Exited);
    return transcript_.lines;
  }

  FakeHost host_;
  Transcript transcript_;
  CountingClock clock_;
  SilentTone tone_;
};

std::string log_line(std::string_view name) {
  return "FILE.ZIP     120126" + std::string(name) + "   100  a file\r\n";
}

TEST_F(RunSequenceTest, EveryMessageIsBreakCheckedOnce) {
  struct Case {
    std::string_view what;
    std::string_view tail;
    bool with_log;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"usage",
       " x",
       false,
       {" Enter Name to delete on command line", " Like............: ULPURGE.EXE MYNAME", "", ""}},
      {"missing log", " john", false, {"No UPLOADLG.DEF File Found", ""}},
      {"purge",
       " john",
       true,
       {std::string(k_banner), "", "WORKING", " Found....: JOHN", " Found....: JOHN", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = FakeHost{};
    transcript_ = Transcript{};
    std::filesystem::remove("UPLOADLG.DEF");
    std::filesystem::remove("UPLOADLG.BAK");
    if (c.with_log)
      write_file("UPLOADLG.DEF", log_line("JOHN") + log_line("MARY") + log_line("JOHN"));
    EXPECT_EQ(run(c.tail), c.lines);
    // One check as the run's first step, then one per message; the last line is unfinished.
    EXPECT_EQ(host_.break_checks, static_cast<int>(c.lines.size()));
    EXPECT_EQ(host_.events, (std::vector<std::string>{"restore", "remove handlers"}));
  }
}

TEST_F(RunSequenceTest, ABreakEndsTheRunAtTheNextMessageWithoutShowingIt) {
  write_file("UPLOADLG.DEF", log_line("MARY") + log_line("JOHN") + log_line("JOHN"));
  host_.break_at = 4;  // checks: start, banner, empty line, WORKING, first Found
  EXPECT_EQ(run(" john"), (std::vector<std::string>{std::string(k_banner), "", "WORKING", ""}));
  EXPECT_EQ(host_.events, (std::vector<std::string>{"discard", "restore", "remove handlers"}));
  // Nothing was renamed: the upload log is as it was, the work file holds the kept lines so far.
  EXPECT_EQ(read_file("UPLOADLG.DEF"), log_line("MARY") + log_line("JOHN") + log_line("JOHN"));
  EXPECT_EQ(read_file("TEMPUP.$$D"), log_line("MARY"));
  EXPECT_FALSE(std::filesystem::exists("UPLOADLG.BAK"));
}

TEST_F(RunSequenceTest, ABreakBeforeTheFirstStepLeavesTheScreenUntouched) {
  host_.break_at = 0;
  EXPECT_EQ(run(" john"), (std::vector<std::string>{""}));
  EXPECT_EQ(tone_.played, 0);
}

TEST_F(RunSequenceTest, AFaultInThePurgeSaysErrorAndLeavesTheLogsAlone) {
  const std::string log = log_line("JOHN") + std::string(32'751, 'x') + "\r\n" + log_line("MARY");
  write_file("UPLOADLG.DEF", log);
  EXPECT_EQ(run(" john"), (std::vector<std::string>{std::string(k_banner), "", "WORKING",
                                                    " Found....: JOHN", "error!", "", ""}));
  EXPECT_EQ(read_file("UPLOADLG.DEF"), log);
  EXPECT_EQ(read_file("TEMPUP.$$D"), "");
  EXPECT_FALSE(std::filesystem::exists("UPLOADLG.BAK"));
}

TEST_F(RunSequenceTest, AFaultInsideAHandlerGivesTheFatalReport) {
  // The tone queue cannot be had: the usage path's beep faults, and so does the missing-log
  // handler's beep after it.
  NoMemory no_memory;
  const auto lines = run(" x", &no_memory);
  EXPECT_EQ(lines, (std::vector<std::string>{" Enter Name to delete on command line",
                                             " Like............: ULPURGE.EXE MYNAME", "",
                                             "Error 7 at pgm-ctr: 180"}));
  EXPECT_EQ(host_.events, (std::vector<std::string>{"show cursor", "restore", "remove handlers"}));
  EXPECT_EQ(tone_.played, 0);
}

// Nothing printed is left waiting for the display's deadline while the run beeps, pauses,
// waits for a tone or ends: every ending, the break and the fatal fault report.
TEST_F(RunSequenceTest, EverythingPrintedIsShownBeforeEveryWaitAndTheEnd) {
  struct Case {
    std::string_view what;
    std::string_view tail;
    std::string log;  // empty: no upload log
    int break_at = -1;
    bool no_memory = false;
    std::size_t waits_at_least;  // the ticks of beeps and pauses, tone waits, and the end
  };
  const Case cases[] = {
      {"usage, two beeps", " x", "", -1, false, 18},
      {"missing log, a beep and a pause", " john", "", -1, false, 28},
      {"purge", " john", log_line("JOHN") + log_line("MARY"), -1, false, 1},
      {"error after the purge, a pause", " john",
       log_line("JOHN") + std::string(32'751, 'x') + "\r\n", -1, false, 37},
      {"a break at the first report", " john", log_line("JOHN"), 4, false, 1},
      {"fatal report", " x", "", -1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = FakeHost{};
    transcript_ = Transcript{};
    Waits waits{&transcript_.unshown, {}};
    host_.waits = &waits;
    host_.break_at = c.break_at;
    clock_.waits = &waits;
    tone_.waits = &waits;
    std::filesystem::remove("UPLOADLG.DEF");
    std::filesystem::remove("UPLOADLG.BAK");
    if (!c.log.empty()) write_file("UPLOADLG.DEF", c.log);
    NoMemory no_memory;
    run(c.tail, c.no_memory ? &no_memory : nullptr);
    EXPECT_GE(waits.unshown_at_each.size(), c.waits_at_least);
    EXPECT_EQ(waits.unshown_at_each, std::vector<int>(waits.unshown_at_each.size(), 0));
  }
  host_.waits = nullptr;
  clock_.waits = nullptr;
  tone_.waits = nullptr;
}

}  // namespace
}  // namespace ulpurge::run
