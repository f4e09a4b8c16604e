// A missing or one-byte name: the usage text, two beeps and the common exit, no file touched.
#include <signal.h>

#include "board.h"

namespace ulpurge::e2e {
namespace {

// Files that a run going past the usage text would change.
Folder untouchable_board() {
  return {
      {std::string(k_upload_log), Entry::file(crlf_lines({log_line("X"), log_line("XX")}))},
      {std::string(k_backup_log), Entry::file("older\r\n")},
  };
}

struct UsageCase {
  const char* label;
  std::vector<std::string> args;
};

const UsageCase k_usage_cases[] = {
    {"no argument", {}},
    {"one letter", {"x"}},
    {"blanks only", {"   "}},
    {"empty argument", {""}},
    {"one byte without an upper-case partner", {"\x85"}},
    {"the end of the options alone", {"--"}},
    {"one letter after the end of the options", {"--", "x"}},
};

TEST(Usage, ShortNamesShowTheUsageTextAndTouchNothing) {
  for (const UsageCase& c : k_usage_cases) {
    SCOPED_TRACE(c.label);
    Launch launch;
    launch.args = c.args;
    launch.folder = untouchable_board();
    const Result result = run_program(launch);
    EXPECT_TRUE(screen_shows(
        result.screen, {{std::string(k_usage_1)}, {std::string(k_usage_2)}, grey_empty_row()}));
    EXPECT_EQ(result.screen.cursor_row, 4);
    EXPECT_EQ(result.screen.cursor_col, 1);
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(result.folder, launch.folder);
  }
}

TEST(Usage, ATwoByteNameIsNotRefused) {
  // One letter and a trailing blank make two bytes: the run goes on to the banner.
  Launch launch;
  launch.args = {"x "};
  launch.folder = untouchable_board();
  const Result result = run_program(launch);
  EXPECT_EQ(result.screen.row_text(1).rfind(k_banner_start, 0), 0u) << result.screen.dump();
  EXPECT_TRUE(ended_cleanly(result));
}

}  // namespace
}  // namespace ulpurge::e2e
