#pragma once
// The command line as a Unix user types it, read before anything else happens. Only the first
// argument may be an option, and only when it begins with '-': -h or --help and --version
// (alone) are answered on standard output; -n or --dry-run asks what a run with the rest would
// remove (a "--" right after it ends the options); "--" ends the options, so that the rest is
// the name even when it begins with '-'. Any other option is refused before anything is
// touched: a mistyped option must never become a purge of a name nobody meant.

#include <functional>
#include <string>
#include <string_view>

#include "name/target_name.h"

namespace ulpurge::run {

enum class UnixOption {
  none,     // a run: the name's words follow
  help,     // -h, --help
  version,  // --version
  dry_run,  // -n, --dry-run: the name's words follow
  refused,  // anything else that begins with '-', or help and version with more after them
};

// The exit status of a refused command line, and of --help and --version that standard output
// did not take.
inline constexpr int k_status_refused = 2;
inline constexpr int k_status_output_failed = 1;

struct CommandLine {
  UnixOption option = UnixOption::none;
  // For a run and a dry run: the index in argv of the name's first word (argc when there is
  // none); the name is every argument from there on.
  int name_from = 1;
  // For a refused one: the whole of what standard error says, the usage included.
  std::string refusal;
};

// What the command line `argv` (argv[0] the program's name) asks for.
CommandLine read_command_line(int argc, const char* const* argv);

// The name's words of `line` as a command tail, by name::command_tail's rules.
std::string name_tail(const CommandLine& line, int argc, const char* const* argv,
                      name::Typed typed);

// Standard output and standard error as the answers to the options use them; tests put their
// own in place.
struct StandardStreams {
  // Hands the whole text to standard output: 0, or the system's error number.
  std::function<int(std::string_view)> out;
  // Closes standard output, so that a failure the system reports only then is seen too: 0, or
  // the system's error number.
  std::function<int()> close_out;
  std::function<void(std::string_view)> err;
};

// The line standard error gets when standard output refused what it was given.
std::string output_failure(int system_error);

// Answers --help or --version on standard output. 0, or k_status_output_failed with a line on
// standard error when standard output did not take it all.
int answer(UnixOption option, const StandardStreams& streams);

// What --help prints.
std::string help_text();

}  // namespace ulpurge::run
