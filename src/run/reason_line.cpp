#include "run/reason_line.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "console/screen.h"
#include "log/line_ends.h"
#include "log/run_files.h"
#include "platform/dos_names.h"

namespace ulpurge::run {
namespace {

using fault::Act;
using fault::Refusal;

constexpr std::string_view k_prefix = "ulpurge: ";

// The file by its role and its name as the folder spells it: "the work file TEMPUP.$$D".
std::string file_words(std::string_view name) {
  // An empty name stands for the folder itself, so Act::list with no name reads "cannot read the
  // board's folder".
  if (name.empty()) return "the board's folder";
  const auto role = [name]() -> std::string_view {
    if (platform::equal_ignoring_case(name, log::k_upload_log_name)) return "the upload log ";
    if (platform::equal_ignoring_case(name, log::k_backup_log_name)) return "the backup log ";
    if (platform::equal_ignoring_case(name, log::k_work_file_name)) return "the work file ";
    return "";
  }();
  return std::string(role) + std::string(name);
}

// What failed: the step and its file or folder.
std::string what_failed(const fault::Reason& reason) {
  const std::string file = file_words(reason.name);
  switch (reason.act) {
    case Act::open:
      return "cannot open " + file;
    case Act::create:
      return "cannot create " + file + " in this folder";
    case Act::read:
      return "cannot read " + file;
    case Act::write:
      return "cannot write " + file;
    case Act::cut:
      return "cannot empty " + file;
    case Act::sync:
      return "cannot flush " + file + " to the disk";
    case Act::close:
      return "cannot close " + file;
    case Act::look_at:
      return "cannot look at " + file;
    case Act::set_mode:
      // Here the owner is at issue, not the mode, so the line speaks of the new upload log even
      // though the reason may name the work file.
      if (reason.refusal == Refusal::not_writable_by_board) {
        return "cannot give the new upload log the old one's owner";
      }
      return "cannot set the mode of " + file;
    case Act::list:
      return "cannot read " + file;
    case Act::remove:
      return "cannot delete " + file;
    case Act::rename:
      return "cannot rename " + file + " to " + reason.to;
    case Act::exchange:
      return "cannot exchange the names of " + file + " and " + reason.to;
    case Act::replace:
      return "cannot replace " + file;
    case Act::rotate:
      return "cannot rotate " + file;
    case Act::none:
      break;
  }
  return {};
}

std::string refusal_words(Refusal refusal) {
  switch (refusal) {
    case Refusal::read_only:
      return "it is read-only";
    case Refusal::marked_read_only:
      return "its DOS attribute makes it read-only";
    case Refusal::not_a_file:
      return "it is not a plain file";
    case Refusal::directory:
      return "it is a directory";
    case Refusal::fifo:
      return "it is a FIFO";
    case Refusal::hidden:
      return "it is a hidden file by its DOS attributes";
    case Refusal::system_file:
      return "it is a system file by its DOS attributes";
    case Refusal::linked:
      return "it is a symbolic link, which the run does not follow";
    case Refusal::second_name:
      return "it has a second name (a hard link)";
    case Refusal::in_use:
      return "another run is using it";
    case Refusal::changed:
      return "another program cut, replaced or wrote to it during the run";
    case Refusal::name_taken:
      return "another entry has that name in another spelling";
    case Refusal::bad_name:
      return "the name is not one the board's system would take";
    case Refusal::missing:
      return "it is gone";
    case Refusal::disk_full:
      return std::strerror(ENOSPC);
    case Refusal::line_too_long:
      return "a line is " + too_long_words();
    case Refusal::out_of_memory:
      return std::strerror(ENOMEM);
    case Refusal::not_writable_by_board:
      return "whoever could write the old log could not write the new one";
    case Refusal::owned_by_another:
      return "it belongs to another user, and this folder lets only a file's owner delete it";
    case Refusal::immutable:
      return "it is immutable (chattr +i): nobody may rename, replace or delete it";
    case Refusal::append_only:
      return "it is append-only (chattr +a): nobody may rename, replace or delete it";
    case Refusal::edited_since_record:
      return "it was changed after the run that left lines in it for the upload log, so it may "
             "hold lines the upload log lacks";
    case Refusal::none:
      break;
  }
  return "it failed";
}

// EDQUOT, a used-up quota, counts as a full disk: the remedy is the same.
bool is_full_disk(const fault::Reason& reason) {
  return reason.refusal == Refusal::disk_full || reason.error == ENOSPC || reason.error == EDQUOT;
}

// What to do, where README has a remedy; empty where it has none.
std::string remedy(const fault::Reason& reason) {
  const bool upload_log = platform::equal_ignoring_case(reason.name, log::k_upload_log_name);
  const bool work_file = platform::equal_ignoring_case(reason.name, log::k_work_file_name);
  const bool refused = reason.error == EACCES || reason.error == EPERM;
  if (is_full_disk(reason)) return "free some room on the disk";
  if (reason.error == EFBIG) return "raise the file-size limit";
  switch (reason.act) {
    case Act::create:
    case Act::rename:
    case Act::exchange:
    case Act::remove:
      if (refused) return "the board's folder must be writable by you";
      break;
    case Act::list:
      if (refused) return "the board's folder must be readable by you";
      break;
    case Act::open:
      if (upload_log && reason.error == ENOENT) return "cd to the board's folder";
      if (work_file && (reason.error == EISDIR || reason.error == ELOOP)) {
        return "remove it and run again";
      }
      if (refused) return "check the file's permissions";
      break;
    default:
      break;
  }
  // The backup log's name must be free for the rotation: what holds it is the sysop's to move.
  const bool in_the_way = reason.act == Act::replace;
  const std::string clear_attributes = " under DOS, or setfattr -x user.DOSATTRIB " + reason.name;
  switch (reason.refusal) {
    case Refusal::read_only:
      if (in_the_way) return "chmod u+w " + reason.name;
      [[fallthrough]];
    case Refusal::not_a_file:
    case Refusal::second_name:
      if (work_file) return "remove it and run again";
      if (in_the_way) return "move it out of the board's folder";
      break;
    case Refusal::marked_read_only:
      return "attrib -r " + reason.name + clear_attributes;
    case Refusal::hidden:
    case Refusal::system_file:
      return "attrib -h -s " + reason.name + clear_attributes;
    case Refusal::directory:
    case Refusal::fifo:
    case Refusal::linked:
      if (in_the_way) return "move it out of the board's folder";
      break;
    case Refusal::in_use:
      return "wait for the other run to end";
    case Refusal::changed:
      return "run again";
    case Refusal::name_taken:
      return "keep one spelling of each file";
    case Refusal::line_too_long:
      return "shorten that line";
    case Refusal::not_writable_by_board:
      return "run as the board's user or as root";
    case Refusal::owned_by_another:
      if (reason.owner.empty() || reason.owner == "root") return "its owner or root may remove it";
      return reason.owner + " or root may remove it";
    case Refusal::immutable:
      return "chattr -i " + reason.name;
    case Refusal::append_only:
      return "chattr -a " + reason.name;
    case Refusal::edited_since_record:
      return "keep what you need of it elsewhere, remove it and run again";
    default:
      break;
  }
  return {};
}

// The reason of a fault that carries none, from its number.
fault::Reason reason_from_number(int number) {
  // The act stays none, so the caller still tells the step in its own words. A number not listed
  // here leaves the refusal none as well, which reads as "an unforeseen failure" unless the fault
  // carried a system error.
  fault::Reason reason;
  switch (number) {
    case fault::k_fault_out_of_memory:
      reason.refusal = Refusal::out_of_memory;
      break;
    case fault::k_fault_string_too_long:
      reason.refusal = Refusal::line_too_long;
      break;
    case fault::k_fault_disk_full:
      reason.refusal = Refusal::disk_full;
      break;
    default:
      break;
  }
  return reason;
}

std::string line(std::string what, std::string_view why, const std::string& to_do) {
  std::string text = std::string(k_prefix) + std::move(what);
  text += ": ";
  text += why;
  if (!to_do.empty()) text += " (" + to_do + ")";
  return text;
}

// The fault's reason; a step that said only its number may still know the system's words
// for it.
fault::Reason full_reason(const fault::Fault& fault) {
  if (fault.reason.act != Act::none) return fault.reason;
  fault::Reason reason = reason_from_number(fault.number);
  if (fault.reason.error != 0) reason.error = fault.reason.error;
  return reason;
}

std::string cause_of(const fault::Reason& reason) {
  if (reason.error != 0) return std::strerror(reason.error);
  if (reason.refusal == Refusal::owned_by_another && !reason.owner.empty()) {
    return "it belongs to " + reason.owner + ", and this folder lets only a file's owner delete it";
  }
  if (reason.refusal == Refusal::none && reason.act == Act::none) return "an unforeseen failure";
  return refusal_words(reason.refusal);
}

}  // namespace

std::string cause_words(const fault::Fault& fault) {
  return cause_of(full_reason(fault));
}

std::string too_long_words() {
  // The limit in thousands, as the board's own messages write numbers: 32,750.
  const std::string digits = std::to_string(log::k_max_line);
  std::string words = "longer than ";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) words += ',';
    words += digits[i];
  }
  return words + " bytes";
}

std::string reason_line(const fault::Fault& fault, std::string_view step) {
  const fault::Reason reason = full_reason(fault);
  std::string what = reason.act == Act::none ? std::string(step) : what_failed(reason);
  return line(std::move(what), cause_of(reason), remedy(reason));
}

std::string left_in_backup_line(int lines, std::string_view backup_name) {
  // 0 would take the plural; the run asks for this line only when lines is above 0.
  const std::string count = lines == 1 ? "1 line" : std::to_string(lines) + " lines";
  return std::string(k_prefix) + count + " that the board logged while the log changed hands " +
         (lines == 1 ? "is" : "are") + " in the backup log " + std::string(backup_name) +
         " only (copy " + (lines == 1 ? "it" : "them") + " into the upload log to keep " +
         (lines == 1 ? "it" : "them") + ")";
}

std::string nothing_found_line(std::string_view target, std::string_view backup_name,
                               bool had_backup) {
  std::string name;
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      name += c;
      continue;
    }
    static constexpr char k_hex[] = "0123456789ABCDEF";
    name += "\\x";
    name += k_hex[byte >> 4];
    name += k_hex[byte & 0xF];
  }
  std::string text = std::string(k_prefix) + "no line of " + name + " was found; " +
                     std::string(backup_name) + " now holds the log as it was";
  if (had_backup) text += " (the backup before it is gone)";
  return text;
}

std::string kept_for_next_run_line(int lines, std::string_view backup_name) {
  const std::string count = lines == 1 ? "1 line" : std::to_string(lines) + " lines";
  return std::string(k_prefix) + count + " that the board logged while the log changed hands " +
         (lines == 1 ? "stays" : "stay") + " in the backup log " + std::string(backup_name) +
         " until the next run, which puts " + (lines == 1 ? "it" : "them") +
         " into the upload log in " + (lines == 1 ? "its" : "their") + " place";
}

std::string backup_still_written_line(std::string_view backup_name) {
  return std::string(k_prefix) + "a board wrote to the backup log " + std::string(backup_name) +
         " after the last run had ended (those lines are in the upload log now): a board must "
         "open its log for each line it logs";
}

std::string screen_too_large_line(int width, int height) {
  return line("cannot draw the screen on this terminal",
              std::to_string(width) + " columns by " + std::to_string(height) +
                  " rows is more than " + std::to_string(console::k_largest_screen_side) +
                  " on a side",
              "make the window smaller");
}

std::string no_memory_line(std::size_t bytes) {
  if (bytes == 0) return std::string(k_no_memory_line);
  const std::string what = "the " + std::to_string(bytes >> 10) + " KiB";
  return line("cannot reserve " + what + " and the tone's thread that a run needs",
              std::strerror(ENOMEM), "raise the memory limit");
}

std::string no_threads_line(platform::ThreadLimit limit) {
  std::string_view remedy = "raise the limit on processes";
  switch (limit) {
    case platform::ThreadLimit::user_processes:
      remedy = "raise the user's limit on processes, ulimit -u";
      break;
    case platform::ThreadLimit::system_threads:
      remedy = "raise the system's limit on threads, kernel.threads-max";
      break;
    case platform::ThreadLimit::control_group:
      remedy = "raise the control group's limit on tasks, pids.max";
      break;
    case platform::ThreadLimit::none:
      break;
  }
  return line("cannot start the work file's writer and the tone's thread that a run may need",
              std::strerror(EAGAIN), std::string(remedy));
}

std::string no_file_layer_line() {
  // The empty remedy leaves out the brackets.
  return line("cannot run on this system", "it lacks a file call that a run needs", {});
}

std::string no_processor_line() {
  return line("cannot run on this processor",
              "it lacks the instruction set the program was built for", {});
}

}  // namespace ulpurge::run
