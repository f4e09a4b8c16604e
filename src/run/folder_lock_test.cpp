#include "run/folder_lock.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_clock.h"
#include "support/fake_folder.h"

namespace ulpurge::run {
namespace {

using platform::LockResult;
using test_support::FakeClock;
using test_support::FakeFolder;

struct Case {
  const char* what;
  std::vector<LockResult> attempts;  // what each try gives; later ones take the lock
  int break_at_check;                // the break check that finds a request, -1 for none
  LockWait result;
  int tries;
  int waits;
};

TEST(FolderLock, WaitsATickAtATimeWhileAnotherRunHoldsItAndABreakEndsTheWait) {
  const LockResult held = LockResult::held_elsewhere;
  const std::vector<Case> cases = {
      {"free at once", {}, -1, LockWait::go_on, 1, 0},
      {"no lock on this file system", {LockResult::unavailable}, -1, LockWait::go_on, 1, 0},
      {"held for three ticks", {held, held, held}, -1, LockWait::went_on_after_waiting, 4, 3},
      {"held, then no lock to be had",
       {held, LockResult::unavailable},
       -1,
       LockWait::went_on_after_waiting,
       2,
       1},
      {"a break typed before the first try", {}, 0, LockWait::broken, 0, 0},
      {"a break while it waits", {held, held, held, held}, 2, LockWait::broken, 2, 2},
  };
  for (const Case& c : cases) {
    FakeFolder folder;
    folder.lock_results(c.attempts);
    FakeClock clock;
    int checks = 0;
    const LockWait result =
        wait_for_folder(folder, clock, [&] { return checks++ == c.break_at_check; });
    EXPECT_EQ(result, c.result) << c.what;
    int tries = 0;
    for (const auto& call : folder.calls()) tries += call == "lock";
    EXPECT_EQ(tries, c.tries) << c.what;
    EXPECT_EQ(clock.waits, c.waits) << c.what;
  }
}

}  // namespace
}  // namespace ulpurge::run
