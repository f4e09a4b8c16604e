#pragma once
// The system's texts, each written once: the board's own texts that a run shows on its screen
// and the preview quotes, and the Unix usage that the help, a refused option and the preview
// print. The files' names are log/'s (run_files.h).

#include <string_view>

#include "log/run_files.h"

namespace ulpurge::run {

// A run without a usable name shows these two lines, then beeps twice.
inline constexpr std::string_view k_usage_enter_name = " Enter Name to delete on command line";
inline constexpr std::string_view k_usage_like = " Like............: ULPURGE.EXE MYNAME";

// A run whose upload log cannot be opened.
inline constexpr std::string_view k_missing_log = "No UPLOADLG.DEF File Found";
static_assert(k_missing_log.substr(3, log::k_upload_log_name.size()) == log::k_upload_log_name);

// A run that the change check stops: the backup log has the upload log's size.
inline constexpr std::string_view k_no_new_uploads = " No New uploads to process! ";

// The purge's start, and the report of each removed line, followed by the target name.
inline constexpr std::string_view k_working = "WORKING";
inline constexpr std::string_view k_found = " Found....: ";

// A step of the run failed: the rotation handler's message.
inline constexpr std::string_view k_error = "error!";

// A start-up refusal: on standard output, with no line end, as the board's own system said it.
inline constexpr std::string_view k_program_too_big = "Program too big";

// What starts every line the program writes to standard error.
inline constexpr std::string_view k_program_prefix = "ulpurge: ";

// How to call the program, as --help starts and as a refused command line ends.
inline constexpr std::string_view k_usage =
    "Usage: ulpurge [-n|--dry-run] [--] NAME\n"
    "       ulpurge -h|--help|--version\n";

inline constexpr std::string_view k_version = "ulpurge 3.0\n";

}  // namespace ulpurge::run
