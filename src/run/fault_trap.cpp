/*
 * Decides from the trap in force, the fault's number and whether an earlier fault was handed over
 * where a new one goes, and words the fatal report.
 */
#include "run/fault_trap.h"

#include "fault/fault.h"

namespace ulpurge::run {
namespace {

// Appends the number with its sign character: '-' or a blank.
void append_signed(std::string& text, std::int64_t value) {
  text += value < 0 ? '-' : ' ';
  // The 64-bit parameter lets the lowest 32-bit place, -2147483648, be negated without overflow.
  text += std::to_string(value < 0 ? -value : value);
}

}  // namespace

void FaultState::set_trap(FaultTrap trap) {
  trap_ = trap;
  last_number_ = 0;
}

Destination FaultState::hand_over(int number, std::int32_t place) {
  last_number_ = number;
  place_ = place;
  // Returns before in_progress_ is set, so a fatal number leaves the next fault its trap; nothing
  // here clears that flag once set.
  if (number >= fault::k_first_fatal_fault) return Destination::fatal_report;
  const bool already = in_progress_;
  in_progress_ = true;
  if (already) return Destination::fatal_report;
  switch (trap_) {
    case FaultTrap::missing_log_handler:
      return Destination::missing_log_handler;
    case FaultTrap::common_exit:
    case FaultTrap::rotation_handler:
      return Destination::rotation_handler;
    case FaultTrap::none:
      break;
  }
  return Destination::fatal_report;
}

std::string fatal_report_text(int number, std::int32_t place) {
  std::string text = "Error";
  append_signed(text, number);
  if (place != 0) {
    text += " at pgm-ctr:";
    append_signed(text, place);
  }
  return text;
}

}  // namespace ulpurge::run
