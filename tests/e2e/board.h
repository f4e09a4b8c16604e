// Shared pieces of the end-to-end tests: upload-log lines, the texts the program shows, and
// whole-screen and clean-ending checks with messages that show the screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace ulpurge::e2e {

// The sanitizers reserve far more address space and memory for their own bookkeeping than any
// limit a test sets, so a test that limits memory cannot run under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool k_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool k_sanitized = true;
#else
inline constexpr bool k_sanitized = false;
#endif
#else
inline constexpr bool k_sanitized = false;
#endif

#define ULPURGE_SKIP_UNDER_SANITIZERS()                                                    \
  do {                                                                                     \
    if (::ulpurge::e2e::k_sanitized) {                                                     \
      GTEST_SKIP() << "memory limits cannot hold under the sanitizers, which reserve far " \
                      "more for themselves";                                               \
    }                                                                                      \
  } while (false)

inline constexpr int k_yellow = 14;
inline constexpr int k_light_grey = 7;
inline constexpr int k_black = 0;

inline constexpr std::string_view k_upload_log = "UPLOADLG.DEF";
inline constexpr std::string_view k_backup_log = "UPLOADLG.BAK";
inline constexpr std::string_view k_work_file = "TEMPUP.$$D";
// Where the file system keeps no extended attributes, the rotation's record.
inline constexpr std::string_view k_record_file_name = "TEMPUP.$$R";

inline constexpr std::string_view k_banner_start = " * ULPURGE v3.0 *";
inline constexpr std::string_view k_usage_1 = " Enter Name to delete on command line";
inline constexpr std::string_view k_usage_2 = " Like............: ULPURGE.EXE MYNAME";
inline constexpr std::string_view k_found = " Found....: ";
inline constexpr std::string_view k_missing_log = "No UPLOADLG.DEF File Found";
inline constexpr std::string_view k_no_new_uploads = " No New uploads to process! ";
inline constexpr std::string_view k_error = "error!";

// A run of the program with these arguments in a board folder holding these files.
Launch in_board(std::vector<std::string> args, Folder folder);

// A log line with `name` at column 20, after 19 bytes of date and file name.
std::string log_line(std::string_view name, std::string_view rest = "  Fast modem utility");

// One expected screen row: its text in the given colours, then blanks in the rest colours.
struct Row {
  std::string text;
  int fg = k_yellow;
  int bg = k_black;
  int rest_fg = k_light_grey;
  int rest_bg = k_black;
};

// The common exit's empty row: nothing printed, the cleared screen's light grey on black.
Row grey_empty_row();

// The whole screen: `rows` from the top, and every row below them blank in light grey on black
// as the cleared screen left it.
testing::AssertionResult screen_shows(const Screen& screen, const std::vector<Row>& rows);

// How a run ends: with exit status 0, or, broken by the interrupt key, by SIGINT as a command
// that a shell's loop stops at.
enum class EndedBy { status_0, interrupt };

// What every run leaves however it ended: its end (`by`), the cursor shown, echo and line wrap
// back on, the terminal's own colours for what comes next, no raw control byte on the terminal
// and nothing on standard output.
testing::AssertionResult ended_cleanly(const Result& result, EndedBy by = EndedBy::status_0);

// A shell's prompt for Launch::printed_after.
inline constexpr std::string_view k_prompt = "$ prompt";

// Whether the text printed after the run (Launch::printed_after) came out whole in the
// terminal's default colours, as the shell's own prompt would.
testing::AssertionResult printed_in_default_colours(const Result& result);

// The rows a one-line message takes on a screen `cols` wide: the screen wraps as soon as the
// last column is written, so a message of exactly `cols` bytes is followed by an empty row.
std::vector<Row> message_rows(const std::string& text, int cols, int fg = k_yellow);

// The whole banner line as the program shows it, read once from a screen wide enough for it.
const std::string& shown_banner();

}  // namespace ulpurge::e2e
