#include "run/run_sequence.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "fault/fault.h"
#include "log/change_check.h"
#include "log/purge.h"
#include "log/rotation.h"
#include "name/target_name.h"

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

}  // namespace

RunSequence::RunSequence(RunServices services) : services_(services) {}

void RunSequence::execute(std::string target) {
  // A break typed while the program was starting ends the run before the screen is touched.
  break_check();
  faults_ = FaultState{};
  target_.clear();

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
      next = faults_.hand_over(fault.number, fault.place != 0 ? fault.place : place_);
    } catch (const std::bad_alloc&) {
      faulted = true;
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

  at(k_at_banner);
  message(k_banner);
  message("");

  at(k_at_change_check);
  if (log::change_check(services_.folder, files.upload_log()->file()) == log::Change::none) {
    message(" No New uploads to process! ");
    common_exit();
  }

  at(k_at_open_work_file);
  files.open_work_file();
  at(k_at_working);
  message("WORKING");

  at(k_at_purge);
  const std::string found = " Found....: " + target_;
  files.purge().pass(
      target_, [&] { message(found); }, [&] { console.catch_up(); });
  // The rotation may wait for the disk a while: the last reports show meanwhile.
  console.write_out();

  faults_.set_trap(FaultTrap::rotation_handler);
  at(k_at_rotation);
  log::rotate(
      files, services_.folder, {target_, [&] { message(found); }, [&] { console.catch_up(); }},
      [&](int operation) { at(k_at_rotation + operation); }, services_.handover);
  common_exit();
}

void RunSequence::usage_path() {
  at(k_at_usage);
  message(" Enter Name to delete on command line");
  message(" Like............: ULPURGE.EXE MYNAME");
  beep();
  beep();
  common_exit();
}

void RunSequence::missing_log_handler() {
  at(k_at_missing_log_handler);
  beep();
  message("No UPLOADLG.DEF File Found");
  pause(1);
  end_sequence();
}

void RunSequence::rotation_handler() {
  at(k_at_rotation_handler);
  message("error!");
  pause(2);
  common_exit();
}

void RunSequence::common_exit() {
  at(k_at_common_exit);
  services_.console.set_colour(k_light_grey, k_black);
  message("");
  end_sequence();
}

void RunSequence::fatal_report() {
  auto& console = services_.console;
  services_.host.show_cursor();
  wait_for_silence();
  console.set_colour(k_light_grey, k_black);
  console.end_line();
  console.print(fatal_report_text(faults_.last_number(), faults_.place()));
  end_sequence();
}

void RunSequence::end_sequence() {
  wait_for_silence();
  services_.sound.stop();
  services_.files.close_all();
  services_.host.restore_terminal();
  services_.host.remove_handlers();
  services_.host.exit_process();
  std::abort();  // a host whose exit returns is broken; never carry on after the end
}

void RunSequence::message(std::string_view text) {
  break_check();
  services_.console.print_line(text);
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
  end_sequence();
}

}  // namespace ulpurge::run
