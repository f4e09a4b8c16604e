/*
 * Runs wait_for_folder against a folder scripted with lock results and a clock that counts its
 * waits, then compares the outcome with those counts. The first test tables the ways a wait can
 * end, the second when the waiting notice is given.
 */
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
  // Checks count from 0, so 2 lets two tries and two ticks pass and stops the loop before its
  // third try.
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
    // Compared before it is raised, so a case with -1 never matches.
    int checks = 0;
    int said = 0;
    const LockWait result = wait_for_folder(
        folder, clock, [&] { return checks++ == c.break_at_check; }, [&] { ++said; });
    EXPECT_EQ(result, c.result) << c.what;
    int tries = 0;
    for (const auto& call : folder.calls()) tries += call == "lock";
    EXPECT_EQ(tries, c.tries) << c.what;
    EXPECT_EQ(clock.waits, c.waits) << c.what;
    // The longest wait in the table is 3 ticks, short of k_ticks_before_saying, so silence is
    // expected in every case.
    EXPECT_EQ(said, 0) << c.what;
  }
}

// Said once, after about a second of waiting, and not before; a lock taken at the moment it
// would be said is taken without a word.
TEST(FolderLock, SaysItWaitsOnceAfterAboutASecond) {
  struct Wait {
    int held_tries;
    int said;
  };
  // With 18 held tries the 19th takes the lock just as the count reaches 18. With 19 held that try
  // fails and the notice is due. With 90 held it still comes once.
  for (const Wait w : {Wait{k_ticks_before_saying, 0}, Wait{k_ticks_before_saying + 1, 1},
                       Wait{5 * k_ticks_before_saying, 1}}) {
    SCOPED_TRACE(w.held_tries);
    FakeFolder folder;
    folder.lock_results(std::vector<LockResult>(static_cast<std::size_t>(w.held_tries),
                                                LockResult::held_elsewhere));
    FakeClock clock;
    int said = 0;
    // Taken inside the callback because the clock runs on afterwards; with 19 held tries it ends
    // at 19 waits.
    int waits_when_said = -1;
    EXPECT_EQ(wait_for_folder(
                  folder, clock, [] { return false; },
                  [&] {
                    ++said;
                    waits_when_said = clock.waits;
                  }),
              LockWait::went_on_after_waiting);
    EXPECT_EQ(said, w.said);
    if (said > 0) {
      EXPECT_EQ(waits_when_said, k_ticks_before_saying);
    }
  }
}

}  // namespace
}  // namespace ulpurge::run
