#include "log/rotation_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault/fault.h"

namespace ulpurge::log {
namespace {

using platform::ListedEntry;

// The rules on what the folder lists: the names the rotation will use ("log backup
// old-backup work", "-" for no old backup), or the fault of the first condition that fails.
TEST(RotationNames, FromTheListedEntriesOrTheFaultOfTheFirstFailingCondition) {
  const ListedEntry def{"UPLOADLG.DEF", true, false};
  const ListedEntry work{"TEMPUP.$$D", true, false};
  struct Case {
    const char* label;
    std::vector<ListedEntry> entries;
    std::string names;
    int fault;
  };
  const Case cases[] = {
      {"no backup", {def, work}, "UPLOADLG.DEF UPLOADLG.BAK - TEMPUP.$$D", 0},
      {"a normal backup",
       {def, work, {"UPLOADLG.BAK", true, false}},
       "UPLOADLG.DEF UPLOADLG.BAK UPLOADLG.BAK TEMPUP.$$D",
       0},
      {"a lower-case board",
       {{"uploadlg.def", true, false}, {"uploadlg.bak", true, false}, {"tempup.$$d", true, false}},
       "uploadlg.def uploadlg.bak uploadlg.bak tempup.$$d",
       0},
      {"a backup of another spelling",
       {{"uploadlg.def", true, false}, {"UPLOADLG.BAK", true, false}, work},
       "uploadlg.def uploadlg.bak UPLOADLG.BAK TEMPUP.$$D",
       0},
      {"a read-only backup", {def, work, {"UPLOADLG.BAK", true, true}}, "", 75},
      {"a backup that is no normal file", {def, work, {"UPLOADLG.BAK", false, false}}, "", 58},
      {"something beside a normal backup",
       {def, work, {"UPLOADLG.BAK", true, false}, {"uploadlg.bak", false, false}},
       "",
       58},
      {"two spellings of the backup",
       {def, work, {"UPLOADLG.BAK", true, false}, {"uploadlg.bak", true, false}},
       "",
       58},
      {"two spellings of the log", {def, work, {"uploadlg.def", true, false}}, "", 58},
      {"no work file", {def}, "", 53},
      {"no log", {work}, "", 53},
      // The delete would be met first.
      {"a read-only backup beside a second one",
       {def, work, {"UPLOADLG.BAK", true, true}, {"uploadlg.bak", false, false}},
       "",
       75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int raised = 0;
    std::string names;
    try {
      const RotationNames found =
          check_rotation_names(c.entries, "UPLOADLG.DEF", "UPLOADLG.BAK", "TEMPUP.$$D");
      names = found.upload_log + " " + found.backup_log + " " +
              (found.old_backup.empty() ? "-" : found.old_backup) + " " + found.work_file;
    } catch (const fault::Fault& fault) {
      raised = fault.number;
    }
    EXPECT_EQ(raised, c.fault);
    EXPECT_EQ(names, c.names);
  }
}

// A log or an old backup that the file system keeps from being renamed or removed stops the
// rotation before its first change, with a reason that says which file and what keeps it.
TEST(RotationNames, AnUnchangeableLogOrBackupIsFoundBeforeTheFirstChange) {
  using platform::Unchangeable;
  const ListedEntry work{"TEMPUP.$$D", true, false};
  struct Case {
    const char* label;
    Unchangeable log;
    Unchangeable backup;
    fault::Reason reason;
  };
  const Case cases[] = {
      {"an immutable log",
       Unchangeable::immutable,
       Unchangeable::no,
       {fault::Act::rotate, "UPLOADLG.DEF", {}, 0, fault::Refusal::immutable}},
      {"an append-only log",
       Unchangeable::append_only,
       Unchangeable::no,
       {fault::Act::rotate, "UPLOADLG.DEF", {}, 0, fault::Refusal::append_only}},
      {"an immutable backup",
       Unchangeable::no,
       Unchangeable::immutable,
       {fault::Act::replace, "uploadlg.bak", {}, 0, fault::Refusal::immutable}},
      {"an append-only backup",
       Unchangeable::no,
       Unchangeable::append_only,
       {fault::Act::replace, "uploadlg.bak", {}, 0, fault::Refusal::append_only}},
      // The backup's replacement is the first change the rotation would make.
      {"both",
       Unchangeable::append_only,
       Unchangeable::immutable,
       {fault::Act::replace, "uploadlg.bak", {}, 0, fault::Refusal::immutable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<ListedEntry> entries{
        {"UPLOADLG.DEF", true, false, c.log}, {"uploadlg.bak", true, false, c.backup}, work};
    try {
      check_rotation_names(entries, "UPLOADLG.DEF", "UPLOADLG.BAK", "TEMPUP.$$D");
      ADD_FAILURE() << "no fault";
    } catch (const fault::Fault& fault) {
      EXPECT_EQ(fault.number, fault::k_fault_access_error);
      EXPECT_EQ(fault.reason.act, c.reason.act);
      EXPECT_EQ(fault.reason.name, c.reason.name);
      EXPECT_EQ(fault.reason.refusal, c.reason.refusal);
    }
  }
}

TEST(RotationNames, TheBackupIsSpelledLikeTheLog) {
  struct Case {
    const char* log;
    const char* backup;
  };
  for (const Case c :
       {Case{"UPLOADLG.DEF", "UPLOADLG.BAK"}, Case{"uploadlg.def", "uploadlg.bak"},
        Case{"UploadLg.Def", "UploadLg.Bak"}, Case{"UPLOADLG.def", "UPLOADLG.bak"}}) {
    EXPECT_EQ(spelled_like(c.log, "UPLOADLG.BAK"), c.backup) << c.log;
  }
}

}  // namespace
}  // namespace ulpurge::log
