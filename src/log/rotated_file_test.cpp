#include "log/rotated_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_folder.h"

namespace ulpurge::log {
namespace {

using platform::UserAttribute;
using test_support::FakeFolder;

// The new log carries the old log's user attributes (a DOS emulator's among them) with its
// mode; the program's own stay where they were set. A rotation that stops before the file has
// a log's name gives it back its own: a read-only DOS attribute would make the next run refuse
// the work file it left.
TEST(RotatedFile, CarriesTheLogsUserAttributesAndGivesItsOwnBackWhenItStops) {
  const std::vector<UserAttribute> logs{{"user.DOSATTRIB", "0x21"}, {"user.board", "b"}};
  const UserAttribute logs_own{"user.ulpurge.record", "the log's"};
  const UserAttribute works_own{"user.ulpurge.record", "the work file's"};
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "stopped");
    FakeFolder folder;
    folder.add_file("UPLOADLG.DEF", "L\r\n", 0444);
    std::vector<UserAttribute> on_log = logs;
    on_log.push_back(logs_own);
    folder.set_user_attributes("UPLOADLG.DEF", on_log);
    const std::unique_ptr<platform::File> log = folder.open_input("UPLOADLG.DEF");
    const std::unique_ptr<platform::File> work = folder.open_output("TEMPUP.$$D");
    folder.set_user_attributes("TEMPUP.$$D", {{"user.stale", "s"}, works_own});
    {
      RotatedFile rotated(*work, *log, folder);
      rotated.adopt_log_mode();
      std::vector<UserAttribute> carried{works_own};
      carried.insert(carried.end(), logs.begin(), logs.end());
      EXPECT_EQ(folder.user_attributes("TEMPUP.$$D"), carried);
      if (committed) rotated.commit();
    }
    const std::vector<UserAttribute> left = folder.user_attributes("TEMPUP.$$D");
    if (committed) {
      EXPECT_EQ(left.size(), 3u);
      EXPECT_EQ(folder.permissions("TEMPUP.$$D")->mode, 0444u);
    } else {
      EXPECT_EQ(left, (std::vector<UserAttribute>{works_own, {"user.stale", "s"}}));
      EXPECT_EQ(folder.permissions("TEMPUP.$$D")->mode, 0600u);
    }
    EXPECT_EQ(folder.user_attributes("UPLOADLG.DEF"), on_log);
  }
}

}  // namespace
}  // namespace ulpurge::log
