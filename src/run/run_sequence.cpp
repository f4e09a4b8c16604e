#include "run/run_sequence.h"

#include <algorithm>
#include <new>
#include <utility>

#include "fault/fault.h"
#include "log/change_check.h"
#include "log/purge.h"
#include "log/rotation.h"
#include "name/target_name.h"
#include "run/reason_line.h"
#include "run/texts.h"

namespace ulpurge::run {
namespace {

constexpr int k_yellow = 14;
constexpr int k_light_grey = 7;
constexpr int k_black = 0;

// Fault places: the step of the run times ten, plus the operation within it.
constexpr std::int32_t k_at_clear = 20;
constexpr std::int32_t k_at_name = 40;
constexpr std::int32_t k_at_usage = 50;
constexpr std::int32_t k_at_open_upload_log = 70;
constexpr std::int32_t k_at_banner = 90;
constexpr std::int32_t k_at_change_check = 100;
constexpr std::int32_t k_at_open_work_file = 110;
constexpr std::int32_t k_at_working = 120;
constexpr std::int32_t k_at_purge = 130;
constexpr std::int32_t k_at_rotation = 150;
constexpr std::int32_t k_at_common_exit = 170;
constexpr std::int32_t k_at_missing_log_handler = 180;
constexpr std::int32_t k_at_rotation_handler = 190;

// What the run was doing at `place`, for a fault that says no more than its number.
std::string_view step_words(std::int32_t place) {
  if (place >= k_at_rotation_handler) return "cannot show \"error!\"";
  if (place >= k_at_missing_log_handler) return "cannot report the missing upload log";
  if (place >= k_at_common_exit) return "cannot end the run";
  if (place >= k_at_rotation) return "cannot rotate the logs";
  if (place >= k_at_purge) return "cannot purge the upload log into the work file";
  if (place >= k_at_working) return "cannot show the purge's start";
  if (place >= k_at_open_work_file) return "cannot open the work file";
  if (place >= k_at_change_check) return "cannot compare the upload log with the backup log";
  if (place >= k_at_banner) return "cannot show the banner";
  if (place >= k_at_open_upload_log) return "cannot open the upload log";
  if (place >= k_at_usage) return "cannot show the usage text";
  return "cannot start the run";
}

}  // namespace

RunSequence::RunSequence(RunServices services) : services_(services) {}

RunEnd RunSequence::execute(std::string target) {
  RunEnd end;
  try {
    // A break typed while the program was starting ends the run before the screen is touched.
    break_check();
    faults_ = FaultState{};
    target_.clear();
    after_end_.clear();
    trap_faults(std::move(target));
  } catch (const fault::Ending& ending) {
    end.kind = ending.kind;
  }
  // The top of the run: nothing of the steps is left on the stack.
  end_sequence();
  end.after_end = std::move(after_end_);
  return end;
}

void RunSequence::trap_faults(std::string&& target) {
  Destination next{};
  bool faulted = false;
  for (;;) {
    try {
      if (!faulted) steps(std::move(target));
      switch (next) {
        case Destination::missing_log_handler:
          missing_log_handler();
        case Destination::rotation_handler:
          rotation_handler();
        case Destination::fatal_report:
          fatal_report();
      }
    } catch (const fault::Fault& fault) {
      faulted = true;
      say_why(fault);
      next = faults_.hand_over(fault.number, fault.place != 0 ? fault.place : place_);
    } catch (const std::bad_alloc&) {
      faulted = true;
      say_why(fault::Fault{fault::k_fault_out_of_memory, place_, {}});
      next = faults_.hand_over(fault::k_fault_out_of_memory, place_);
    }
  }
}

void RunSequence::steps(std::string&& target) {
  auto& console = services_.console;
  auto& files = services_.files;

  at(k_at_clear);
  console.clear_screen();
  console.set_colour(k_yellow);
  faults_.set_trap(FaultTrap::missing_log_handler);

  at(k_at_name);
  target_ = std::move(target);
  if (!name::is_usable(target_)) usage_path();

  at(k_at_open_upload_log);
  files.open_upload_log();
  faults_.set_trap(FaultTrap::common_exit);
  // What a run before this one left in the backup log, said once the terminal is back.
  const log::Carry& carry = files.carry();
  if (carry.still_written) say_after_end(backup_still_written_line(log::k_backup_log_name));

  at(k_at_banner);
  message(k_banner);
  message("");

  at(k_at_change_check);
  if (log::change_check(services_.folder, files.upload_log()->file()) == log::Change::none) {
    message(k_no_new_uploads);
    common_exit();
  }

  at(k_at_open_work_file);
  files.open_work_file();
  at(k_at_working);
  message(k_working);

  at(k_at_purge);
  const std::string found = std::string(k_found) + target_;
  std::size_t found_lines = 0;
  const auto report_found = [&] {
    ++found_lines;
    message(found);
  };
  files.purge().pass(
      target_,
      [&](std::size_t count, std::size_t& shown) {
        messages(found, count, shown);
        found_lines += shown;
      },
      [&] { console.write_out_when_due(); });
  // The rotation may wait for the disk a while: the last reports show meanwhile.
  console.write_out();

  faults_.set_trap(FaultTrap::rotation_handler);
  at(k_at_rotation);
  const auto rotation_place = [](log::RotationStep step) {
    return k_at_rotation + static_cast<std::int32_t>(step);
  };
  // Whether the rotation replaces a backup: a run that removed nothing says so afterwards.
  const bool had_backup = !services_.folder.lookup(log::k_backup_log_name).empty();
  const log::RotationResult rotated = log::rotate(
      files, services_.folder, {target_, report_found, [&] { console.write_out_when_due(); }},
      [&](log::RotationStep step) { at(rotation_place(step)); }, services_.handover);
  // Once the new log has the log's name the run cannot be undone, so it ends as a completed
  // one; what failed after that, and the lines that stayed in the backup log only, are said
  // once the terminal is back. Both are queued before the target's late lines are shown: a
  // break acted on at one of those lines ends the run with them said all the same.
  if (rotated.failure) {
    fault::Fault failed = rotated.failure->fault;
    if (failed.place == 0) failed.place = rotation_place(rotated.failure->step);
    // The file as it is named on disk by then: the work file is the upload log, the old log
    // or its copy the backup log.
    if (!failed.reason.name.empty() && failed.reason.to.empty() && !rotated.failure->file.empty()) {
      failed.reason.name = rotated.failure->file;
    }
    say_why(failed);
  }
  if (rotated.lines_left_in_backup > 0) {
    say_after_end(rotated.next_run_carries
                      ? kept_for_next_run_line(rotated.lines_left_in_backup, rotated.backup_log)
                      : left_in_backup_line(rotated.lines_left_in_backup, rotated.backup_log));
  }
  // The screen of a name typed wrong looks like any other run's, and the backup it replaced
  // may have been the only copy of an earlier purge's lines.
  if (found_lines + rotated.late_found == 0) {
    say_after_end(nothing_found_line(target_, rotated.backup_log, had_backup));
  }
  at(rotation_place(log::RotationStep::late));
  for (int i = 0; i < rotated.late_found; ++i) report_found();
  common_exit();
}

void RunSequence::usage_path() {
  at(k_at_usage);
  message(k_usage_enter_name);
  message(k_usage_like);
  beep();
  beep();
  common_exit();
}

void RunSequence::missing_log_handler() {
  at(k_at_missing_log_handler);
  beep();
  message(k_missing_log);
  pause(1);
  end_run(fault::EndingKind::ended);
}

void RunSequence::rotation_handler() {
  at(k_at_rotation_handler);
  message(k_error);
  pause(2);
  common_exit();
}

void RunSequence::common_exit() {
  at(k_at_common_exit);
  services_.console.set_colour(k_light_grey, k_black);
  message("");
  end_run(fault::EndingKind::ended);
}

void RunSequence::fatal_report() {
  auto& console = services_.console;
  services_.host.show_cursor();
  wait_for_silence();
  console.set_colour(k_light_grey, k_black);
  console.end_line();
  console.print(fatal_report_text(faults_.last_number(), faults_.place()));
  end_run(fault::EndingKind::ended);
}

void RunSequence::end_run(fault::EndingKind kind) {
  throw fault::Ending{kind};
}

void RunSequence::end_sequence() noexcept {
  // The sound's machinery is stopped by its owner, the terminal handed back by its owner and
  // the handlers taken away at the top of the program, each once this has returned.
  try {
    wait_for_silence();
  } catch (...) {
    // Nothing of the end may fail: whatever the console met is past saying.
  }
  services_.files.close_all();
}

void RunSequence::say_after_end(std::string line) {
  if (std::find(after_end_.begin(), after_end_.end(), line) == after_end_.end()) {
    after_end_.push_back(std::move(line));
  }
}

void RunSequence::say_why(const fault::Fault& fault) {
  try {
    say_after_end(reason_line(fault, step_words(fault.place != 0 ? fault.place : place_)));
  } catch (const std::bad_alloc&) {
    // With no memory left the screen's own words have to do.
  }
}

void RunSequence::message(std::string_view text) {
  break_check();
  services_.console.print_line(text);
}

void RunSequence::messages(std::string_view text, std::size_t count, std::size_t& shown) {
  // A bell in the text is a tone, and a line of tones can wait for room in the tone queue: a
  // break made meanwhile is acted on at the next line, so each such line is a message of its
  // own.
  if (text.find('\a') != std::string_view::npos) {
    for (shown = 0; shown < count; ++shown) message(text);
    return;
  }
  std::size_t passed = 0;
  bool broken = false;
  while (passed < count && !(broken = services_.host.take_break_request())) ++passed;
  services_.console.print_lines(text, passed);
  shown = passed;
  if (!broken) return;
  services_.host.discard_typeahead();
  end_run(fault::EndingKind::broken);
}

void RunSequence::beep() {
  services_.console.write_out();
  services_.sound.beep();
}

void RunSequence::pause(double seconds) {
  services_.console.write_out();
  services_.sound.pause(seconds);
}

void RunSequence::wait_for_silence() {
  services_.console.write_out();
  services_.sound.wait_for_silence();
}

void RunSequence::break_check() {
  if (!services_.host.take_break_request()) return;
  services_.host.discard_typeahead();
  end_run(fault::EndingKind::broken);
}

}  // namespace ulpurge::run
