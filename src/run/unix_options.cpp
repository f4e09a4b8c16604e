#include "run/unix_options.h"

#include <cstring>

namespace ulpurge::run {
namespace {

constexpr std::string_view k_help =
    "Usage: ulpurge NAME\n"
    "       ulpurge --dry-run NAME\n"
    "\n"
    "Run in a bulletin board's folder, removes every line of the upload log whose\n"
    "uploader's name (from column 20) is NAME, keeps the previous log as the backup\n"
    "log and shows each removed line on the terminal. NAME is folded to upper case.\n"
    "Every purge replaces the backup log, even one that removes nothing: look first.\n"
    "\n"
    "  --dry-run NAME  print the lines a run would remove on standard output and\n"
    "                  change nothing; exit status 0 when there are some, 1 when\n"
    "                  there are none, 2 when the log cannot be read or NAME is\n"
    "                  too short\n"
    "  -h, --help      this help\n"
    "  --version       the version\n"
    "\n"
    "Files, in the current folder:\n"
    "  UPLOADLG.DEF  the upload log\n"
    "  UPLOADLG.BAK  the backup log: the upload log as it was before the last run\n"
    "  TEMPUP.$$D    the work file, gone after a completed run\n"
    "\n"
    "man ulpurge describes every message.\n";

constexpr std::string_view k_version = "ulpurge 3.0\n";

}  // namespace

UnixOption unix_option(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return UnixOption::none;
  if (std::strcmp(argv[1], "--dry-run") == 0) return UnixOption::dry_run;
  if (argc != 2) return UnixOption::none;
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    return UnixOption::help;
  }
  if (std::strcmp(argv[1], "--version") == 0) return UnixOption::version;
  return UnixOption::none;
}

std::string_view unix_option_text(UnixOption option) {
  switch (option) {
    case UnixOption::help:
      return k_help;
    case UnixOption::version:
      return k_version;
    case UnixOption::dry_run:
    case UnixOption::none:
      break;
  }
  return {};
}

}  // namespace ulpurge::run
