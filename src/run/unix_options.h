#pragma once
// The two questions any Unix command answers: a command line of exactly one argument that is
// byte for byte --help or --version gets a short help or the version on standard output, before
// anything else happens. Every other command line is a name, "--HELPER" and " --help" included.

#include <string_view>

namespace ulpurge::run {

enum class UnixOption { none, help, version };

// Which question the command line asks, if any.
UnixOption unix_option(int argc, const char* const* argv);

// What standard output receives for `option`, line ends included; empty for none.
std::string_view unix_option_text(UnixOption option);

}  // namespace ulpurge::run
