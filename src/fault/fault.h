#pragma once
// The one failure model of the program: a failing step raises a fault, a number from 1 to
// 255, and never returns. The run sequence catches it in one place and hands it to the fault
// trap in force. Every module may raise one; this floor includes none of them.

#include <cstdint>

namespace ulpurge::fault {

// A plain struct, not derived from std::exception, so that no catch-all swallows it.
struct Fault {
  int number = 0;
  // Where the fault was raised; 0 means the step that raised it did not say. The run
  // sequence stamps its current step onto faults that arrive without a place.
  std::int32_t place = 0;
  // The system's error number (errno) behind the fault; 0 for a fault the program found itself.
  int system_error = 0;
};

[[noreturn]] inline void raise_fault(int number, std::int32_t place = 0) {
  throw Fault{number, place};
}

// Fault numbers the program raises by name.
inline constexpr int k_fault_out_of_memory = 7;
inline constexpr int k_fault_string_too_long = 15;
inline constexpr int k_fault_file_not_found = 53;
inline constexpr int k_fault_file_exists = 58;
inline constexpr int k_fault_disk_full = 61;
inline constexpr int k_fault_input_past_end = 62;
inline constexpr int k_fault_bad_file_name = 64;
// A sharing violation: another program changed a file that the run holds.
inline constexpr int k_fault_file_in_use = 70;
inline constexpr int k_fault_rename_across_disks = 74;
inline constexpr int k_fault_access_error = 75;
inline constexpr int k_fault_path_not_found = 76;
// From this number on a fault is never handed to a trap.
inline constexpr int k_first_fatal_fault = 241;

}  // namespace ulpurge::fault
