// The endings that are not a completed purge: a missing upload log, the beeps and pauses that
// go with the short endings, a break request from the terminal, and termination by a signal.
#include <signal.h>

#include "board.h"

namespace ulpurge::e2e {
namespace {

const std::string k_def(k_upload_log);
const std::string k_bak(k_backup_log);
const std::string k_work(k_work_file);

Launch with(std::vector<std::string> args, Folder folder) {
  Launch launch;
  launch.args = std::move(args);
  launch.folder = std::move(folder);
  return launch;
}

TEST(Endings, AnUploadLogThatCannotBeOpenedEndsWithoutBannerOrEmptyRow) {
  struct Case {
    const char* label;
    Folder board;
  };
  const Case cases[] = {
      {"an empty folder", {}},
      {"only a backup log", {{k_bak, Entry::file("old\r\n")}}},
      {"a directory named like the upload log", {{k_def, Entry::directory()}}},
      {"a dangling symbolic link named like the upload log", {{k_def, Entry::symlink("gone")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = run_program(with({"JOHN"}, c.board));
    EXPECT_TRUE(screen_shows(result.screen, {Row{std::string(k_missing_log)}}));
    // No common exit: the cursor stays below the message and the colour stays yellow for
    // whatever is written next.
    EXPECT_EQ(result.screen.cursor_row, 2);
    EXPECT_EQ(result.screen.cursor_col, 1);
    EXPECT_EQ(result.screen.pen_fg, k_yellow);
    EXPECT_EQ(result.screen.pen_bg, k_black);
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(result.folder, c.board);
  }
}

}  // namespace
}  // namespace ulpurge::e2e
