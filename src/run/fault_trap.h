#pragma once
// Where a fault goes. The run sets the fault trap three times, always forward; a fault is
// handed to the trap in force unless it is fatal: numbered 241 or higher, raised while another
// fault is being handled, or raised with no trap at all.

#include <cstdint>
#include <string>

namespace ulpurge::run {

enum class FaultTrap { none, missing_log_handler, common_exit, rotation_handler };

enum class Destination { missing_log_handler, rotation_handler, fatal_report };

class FaultState {
 public:
  // Makes `trap` the fault trap; the last fault number starts again from 0.
  void set_trap(FaultTrap trap);
  FaultTrap trap() const { return trap_; }

  // Records the fault and says where it goes. A fault met while the common exit is the trap
  // (banner, change check, purge pass) goes to the rotation handler, so that a failed purge
  // says "error!" instead of ending as if it had succeeded.
  Destination hand_over(int number, std::int32_t place);

  int last_number() const { return last_number_; }
  std::int32_t place() const { return place_; }
  bool in_progress() const { return in_progress_; }

 private:
  FaultTrap trap_ = FaultTrap::none;
  bool in_progress_ = false;
  int last_number_ = 0;
  std::int32_t place_ = 0;
};

// The text of the fatal fault report after its leading line end: "Error", the number, and
// " at pgm-ctr:" with the place when one is known. Numbers carry a sign character.
std::string fatal_report_text(int number, std::int32_t place);

}  // namespace ulpurge::run
