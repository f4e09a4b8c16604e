#pragma once
// The one failure model of the program: a failing step raises a fault, a number from 1 to
// 255, and never returns. The run sequence catches it in one place and hands it to the fault
// trap in force. Every module may raise one; this floor includes none of them.
//
// Two plain structs cross the modules, and no other exception does:
// - Fault, a failed step, with its number and, for the sysop, its reason;
// - Ending, the run ending here. The run sequence throws it once an ending has shown what it
//   shows (a break at a message, the usage path, the equal-size stop, a handler, the common
//   exit), also from inside a step that called back into the run (a message from the purge
//   pass), so that every frame in between unwinds and its destructors clean up. It is caught
//   only at the top of the run, where the end sequence runs once. Code below the run never
//   catches it: a catch-all there must rethrow.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ulpurge::fault {

// What a step was doing when it failed, as the reason line says it.
enum class Act : std::uint8_t {
  none,  // the step said nothing more than its number
  open,
  create,
  read,
  write,
  cut,  // cutting a file to nothing, or to a length
  sync,
  close,
  look_at,   // taking a file's status, its size or its access list
  set_mode,  // giving a file a mode, an owner or a flag
  list,      // reading the board's folder
  remove,
  rename,    // `name` takes the name `to`
  exchange,  // `name` and `to` swap names
  replace,   // `name`, an existing file, is to be replaced by the rotation
  rotate,    // `name`, the log or the work file, is to change hands and must still be the same file
};

// Why a step failed when no system call refused it: a rule of the program's own.
enum class Refusal : std::uint8_t {
  none,
  read_only,         // the file is read-only (its mode or its DOS attribute)
  marked_read_only,  // the file's DOS attribute makes it read-only (its mode may too)
  not_a_file,        // a directory, a device, a FIFO or a symbolic link holds the name
  directory,         // a directory holds the name
  fifo,              // a FIFO holds the name
  hidden,            // a file that its DOS attributes hide holds the name
  system_file,       // a file that its DOS attributes mark as the system's holds the name
  linked,            // a symbolic link holds the upload log's name; it is not followed
  second_name,       // the file has another name too (a hard link)
  in_use,            // another run holds the file locked
  changed,           // another program cut, replaced or wrote to the file meanwhile
  name_taken,        // another entry holds the name, in some spelling
  bad_name,          // a name the board's system would not take
  missing,           // no such entry
  disk_full,         // a write that the disk took nothing of
  line_too_long,
  out_of_memory,
  not_writable_by_board,  // the new log would shut out a user who could write the old one
  owned_by_another,       // another user's file in a folder that lets only a file's owner remove it
  immutable,              // the file system keeps the file from any change (chattr +i)
  append_only,            // the file system lets the file only grow (chattr +a)
  edited_since_record,    // the backup log was changed after the run that left lines in it
};

// Why a step failed, in the terms of the reason line that the sysop reads once the terminal
// is back: what the step did, to which file (as the folder spells it), and what stopped it.
struct Reason {
  Act act = Act::none;
  std::string name;  // empty with a named act: the board's folder itself
  std::string to;    // the other name of a rename or an exchange
  int error = 0;     // the system's errno; 0 when `refusal` says why
  Refusal refusal = Refusal::none;
  std::string owner = {};  // for owned_by_another: the file's owner, by name, else by number
};

// A plain struct, not derived from std::exception, so that no catch-all swallows it.
struct Fault {
  int number = 0;
  // Where the fault was raised; 0 means the step that raised it did not say. The run
  // sequence stamps its current step onto faults that arrive without a place.
  std::int32_t place = 0;
  Reason reason = {};
};

enum class EndingKind : std::uint8_t {
  ended,   // every ending but a break: the process exits with status 0
  broken,  // the operator's break request ended the run: the process ends by SIGINT
};

// See the top of this file: thrown only by the run sequence, caught only at its top.
struct Ending {
  EndingKind kind = EndingKind::ended;
};

[[noreturn]] inline void raise_fault(int number, std::int32_t place = 0) {
  throw Fault{number, place, {}};
}

// A fault with its reason.
[[noreturn]] inline void raise_fault(int number, Reason reason) {
  throw Fault{number, 0, std::move(reason)};
}

// A fault for a rule of the program's own: `act` on `name` refused because of `why`.
[[noreturn]] inline void raise_refusal(int number, Act act, std::string_view name, Refusal why) {
  raise_fault(number, Reason{act, std::string(name), {}, 0, why});
}

// Fault numbers the program raises by name.
inline constexpr int k_fault_out_of_memory = 7;
inline constexpr int k_fault_string_too_long = 15;
inline constexpr int k_fault_file_not_found = 53;
inline constexpr int k_fault_file_exists = 58;
inline constexpr int k_fault_disk_full = 61;
inline constexpr int k_fault_bad_file_name = 64;
// A sharing violation: another program changed a file that the run holds.
inline constexpr int k_fault_file_in_use = 70;
inline constexpr int k_fault_rename_across_disks = 74;
inline constexpr int k_fault_access_error = 75;
inline constexpr int k_fault_path_not_found = 76;
// From this number on a fault is never handed to a trap.
inline constexpr int k_first_fatal_fault = 241;

}  // namespace ulpurge::fault
