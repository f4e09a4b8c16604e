#include "run/start_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "run/folder_lock.h"
#include "support/fake_clock.h"
#include "support/fake_folder.h"

namespace ulpurge::run {
namespace {

using platform::LockResult;

// The host checks in these tests pass, which leaves the screen's size as the one reason for a
// refusal.
bool yes() {
  return true;
}
bool memory_yes(std::size_t) {
  return true;
}

// Gives the screens in turn, one per opening of the terminal, and the break request at the
// check counted from 0.
class FakeStartHost final : public StartHost {
 public:
  FakeStartHost(std::vector<ScreenSize> screens, int break_at)
      : screens_(std::move(screens)), break_at_(break_at) {}
  ScreenSize open_terminal() override {
    const ScreenSize size = screens_.at(std::min(opens, static_cast<int>(screens_.size()) - 1));
    ++opens;
    return size;
  }
  bool take_break_request() override { return checks_++ == break_at_; }
  std::optional<platform::LockHolder> lock_holder() override {
    return platform::LockHolder{4242, "ulpurge"};
  }
  void say(std::string_view line) override { said.emplace_back(line); }
  int opens = 0;
  std::vector<std::string> said;

 private:
  std::vector<ScreenSize> screens_;
  int break_at_;
  int checks_ = 0;
};

TEST(Start, ChecksTheTerminalTakesTheLockAndChecksAgainAfterAWait) {
  const LockResult held = LockResult::held_elsewhere;
  const ScreenSize pc{80, 25};
  // One column over k_largest_screen_side (1000), so the size check refuses it before memory is
  // asked about.
  const ScreenSize too_wide{1001, 25};
  struct Case {
    const char* what;
    const char* tail;
    std::vector<ScreenSize> screens;  // one per opening of the terminal
    // Results of the first lock attempts; once they run out the lock is granted, so {held, held}
    // takes three tries and an empty list takes one.
    std::vector<LockResult> attempts;
    int break_at;
    StartOutcome outcome;
    std::string_view refusal;
    std::string target;
    int opens;
    int tries;
  };
  const Case cases[] = {
      {"the lock free at once", " john", {pc}, {}, -1, StartOutcome::run, "", "JOHN", 1, 1},
      {"a refusal before anything else",
       " john",
       {too_wide},
       {},
       -1,
       StartOutcome::refused,
       "Program too big",
       "",
       1,
       0},
      {"the usage path takes no lock", " x", {pc}, {held}, -1, StartOutcome::run, "", "X", 1, 0},
      {"after a wait the terminal is taken again",
       " sysop",
       {pc, pc},
       {held, held},
       -1,
       StartOutcome::run,
       "",
       "Sysop",
       2,
       3},
      {"a terminal grown too wide during the wait",
       " john",
       {pc, too_wide},
       {held},
       -1,
       StartOutcome::refused,
       "Program too big",
       "",
       2,
       2},
      {"a break while waiting",
       " john",
       {pc},
       {held, held, held},
       1,
       StartOutcome::broken,
       "",
       "",
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::FakeFolder folder;
    folder.lock_results(c.attempts);
    test_support::FakeClock clock;
    FakeStartHost host(c.screens, c.break_at);
    const Start start = start_run(c.tail, {yes, memory_yes, yes}, folder, clock, host);
    EXPECT_EQ(start.outcome, c.outcome);
    EXPECT_EQ(start.refusal, c.refusal);
    // Only a start that may run carries the name: a refusal after the wait returns it empty,
    // although it was already formed.
    EXPECT_EQ(start.target, c.target);
    EXPECT_EQ(host.opens, c.opens);
    int tries = 0;
    for (const auto& call : folder.calls()) tries += call == "lock";
    EXPECT_EQ(tries, c.tries);
    // The start opens no file of the board.
    EXPECT_EQ(folder.calls(), std::vector<std::string>(static_cast<std::size_t>(tries), "lock"));
    EXPECT_EQ(host.said, std::vector<std::string>{}) << "a short wait says nothing";
  }
}

// A wait of about a second says so once, naming the holder, and the run then goes on as after
// any wait; a break during the long wait still ends it with nothing changed.
TEST(Start, ALongWaitForTheLockSaysSoOnceNamingTheHolder) {
  const std::string line =
      "ulpurge: another run (process 4242) holds this folder; waiting for it (Ctrl+C gives up)";
  // Sixty held results outlast the second or so before the notice. Without a break the lock is
  // then granted; a break at check 40 comes after the notice, so both passes expect the line
  // exactly once.
  for (const int break_at : {-1, 40}) {
    SCOPED_TRACE(break_at);
    test_support::FakeFolder folder;
    folder.lock_results(std::vector<LockResult>(60, LockResult::held_elsewhere));
    test_support::FakeClock clock;
    FakeStartHost host({{80, 25}}, break_at);
    const Start start = start_run(" john", {yes, memory_yes, yes}, folder, clock, host);
    EXPECT_EQ(start.outcome, break_at < 0 ? StartOutcome::run : StartOutcome::broken);
    EXPECT_EQ(host.said, std::vector<std::string>{line});
  }
}

// The line names what holds the lock as far as the system tells: another run of this program,
// or another program by its own name, whose bytes never reach the terminal as controls.
TEST(Start, TheWaitingLineNamesWhatHoldsTheLock) {
  struct Case {
    const char* what;
    std::optional<platform::LockHolder> holder;
    const char* line;
  };
  const Case cases[] = {
      {"nothing known", std::nullopt,
       "ulpurge: another run holds this folder; waiting for it (Ctrl+C gives up)"},
      {"another run", platform::LockHolder{17, "ulpurge"},
       "ulpurge: another run (process 17) holds this folder; waiting for it (Ctrl+C gives up)"},
      {"another program", platform::LockHolder{17, "flock"},
       "ulpurge: another program, flock (process 17), holds this folder; waiting for it (Ctrl+C "
       "gives up)"},
      {"a program named like this one, but longer", platform::LockHolder{17, "ulpurge-old"},
       "ulpurge: another program, ulpurge-old (process 17), holds this folder; waiting for it "
       "(Ctrl+C gives up)"},
      {"a name with controls in it", platform::LockHolder{17, "x\x1b[2J\ty"},
       "ulpurge: another program, x?[2J?y (process 17), holds this folder; waiting for it "
       "(Ctrl+C gives up)"},
      {"a process whose name the system hides", platform::LockHolder{17, ""},
       "ulpurge: process 17 holds this folder; waiting for it (Ctrl+C gives up)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(waiting_line(c.holder), c.line) << c.what;
  }
}

}  // namespace
}  // namespace ulpurge::run
