#pragma once
// What a Unix user may ask besides a run, answered before anything else happens: a command line
// of exactly one argument that is byte for byte --help (or -h) or --version gets a short help
// or the version on standard output; one whose first argument is byte for byte --dry-run asks
// what a run with the rest of it would remove. Every other command line is a name, "--HELPER",
// " --help" and "JOHN --dry-run" included.

#include <string_view>

namespace ulpurge::run {

enum class UnixOption { none, help, version, dry_run };

// Which question the command line asks, if any.
UnixOption unix_option(int argc, const char* const* argv);

// What standard output receives for help or version, line ends included; empty for the others.
std::string_view unix_option_text(UnixOption option);

}  // namespace ulpurge::run
