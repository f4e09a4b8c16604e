#include "run/unix_options.h"

#include <cstring>

namespace ulpurge::run {
namespace {

constexpr std::string_view k_help =
    "Usage: ulpurge NAME\n"
    "\n"
    "Run in a bulletin board's folder, removes every line of the upload log whose\n"
    "uploader's name (from column 20) is NAME, keeps the previous log as the backup\n"
    "log and shows each removed line on the terminal. NAME is folded to upper case.\n"
    "\n"
    "Files, in the current folder:\n"
    "  UPLOADLG.DEF  the upload log\n"
    "  UPLOADLG.BAK  the backup log: the upload log as it was before the last run\n"
    "  TEMPUP.$$D    the work file, gone after a completed run\n"
    "\n"
    "ulpurge --version shows the version; man ulpurge describes every message.\n";

constexpr std::string_view k_version = "ulpurge 3.0\n";

}  // namespace

UnixOption unix_option(int argc, const char* const* argv) {
  if (argc != 2 || argv[1] == nullptr) return UnixOption::none;
  if (std::strcmp(argv[1], "--help") == 0) return UnixOption::help;
  if (std::strcmp(argv[1], "--version") == 0) return UnixOption::version;
  return UnixOption::none;
}

std::string_view unix_option_text(UnixOption option) {
  switch (option) {
    case UnixOption::help:
      return k_help;
    case UnixOption::version:
      return k_version;
    case UnixOption::none:
      break;
  }
  return {};
}

}  // namespace ulpurge::run
