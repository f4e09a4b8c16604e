/*
 * Checks the routing of faults in FaultState and the wording of the fatal report. The routing
 * tests drive the state only through set_trap and hand_over, so a fault in progress is made by
 * handing over an earlier one.
 */
#include "run/fault_trap.h"

#include <gtest/gtest.h>

namespace ulpurge::run {
namespace {

TEST(FaultHandOver, ByTrapNumberAndProgress) {
  using D = Destination;
  using T = FaultTrap;
  struct Case {
    T trap;
    int number;
    bool in_progress;
    D destination;
  };
  // 240 and 241 stand on either side of the fatal limit.
  static constexpr Case k_cases[] = {
      {T::none, 53, false, D::fatal_report},
      {T::missing_log_handler, 53, false, D::missing_log_handler},
      {T::missing_log_handler, 7, false, D::missing_log_handler},
      {T::missing_log_handler, 240, false, D::missing_log_handler},
      {T::missing_log_handler, 241, false, D::fatal_report},
      {T::missing_log_handler, 53, true, D::fatal_report},
      {T::common_exit, 61, false, D::rotation_handler},
      {T::common_exit, 61, true, D::fatal_report},
      {T::common_exit, 255, false, D::fatal_report},
      {T::rotation_handler, 75, false, D::rotation_handler},
      {T::rotation_handler, 58, true, D::fatal_report},
      {T::rotation_handler, 241, false, D::fatal_report},
  };
  for (const auto& c : k_cases) {
    FaultState state;
    state.set_trap(c.trap);
    // Fault 1 is below the fatal limit, so handing it over marks a fault in progress. Its number
    // and place must then be overwritten by the second call.
    if (c.in_progress) state.hand_over(1, 1);
    EXPECT_EQ(state.hand_over(c.number, 394), c.destination)
        << "trap " << int(c.trap) << " fault " << c.number << " in progress " << c.in_progress;
    EXPECT_EQ(state.last_number(), c.number);
    EXPECT_EQ(state.place(), 394);
  }
}

TEST(FaultHandOver, FatalNumbersDoNotMarkAFaultInProgress) {
  FaultState state;
  state.set_trap(FaultTrap::rotation_handler);
  EXPECT_EQ(state.hand_over(241, 1), Destination::fatal_report);
  EXPECT_FALSE(state.in_progress());
  // Had 241 marked a fault in progress, this one would go to the fatal report instead.
  EXPECT_EQ(state.hand_over(58, 2), Destination::rotation_handler);
  EXPECT_TRUE(state.in_progress());
}

TEST(FaultHandOver, SettingATrapResetsTheNumberButNotTheProgress) {
  FaultState state;
  state.set_trap(FaultTrap::missing_log_handler);
  state.hand_over(53, 70);
  state.set_trap(FaultTrap::common_exit);
  EXPECT_EQ(state.last_number(), 0);
  EXPECT_TRUE(state.in_progress());
  // The new trap would send 61 to the rotation handler, but the fault 53 handed over earlier still
  // counts as in progress.
  EXPECT_EQ(state.hand_over(61, 130), Destination::fatal_report);
}

TEST(FatalReport, Text) {
  struct Case {
    int number;
    std::int32_t place;
    std::string_view text;
  };
  // A place of 0 counts as unknown and is left out. The lowest place is written as a subtraction
  // because 2147483648 does not fit a 32-bit int.
  static constexpr Case k_cases[] = {
      {241, 394, "Error 241 at pgm-ctr: 394"},
      {58, 0, "Error 58"},
      {7, -12, "Error 7 at pgm-ctr:-12"},
      {255, 2147483647, "Error 255 at pgm-ctr: 2147483647"},
      {1, -2147483647 - 1, "Error 1 at pgm-ctr:-2147483648"},
  };
  for (const auto& c : k_cases) {
    EXPECT_EQ(fatal_report_text(c.number, c.place), c.text);
  }
}

}  // namespace
}  // namespace ulpurge::run
