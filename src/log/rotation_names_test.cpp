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
  // After the name come `normal` and `read_only`: {true, true} is a read-only normal file, {false,
  // false} something that is not a normal file.
  const ListedEntry def{"UPLOADLG.DEF", true, false};
  const ListedEntry work{"TEMPUP.$$D", true, false};
  struct Case {
    const char* label;
    std::vector<ListedEntry> entries;
    std::string names;
    int fault;
  };
  // In the row with another spelling, the lower-case log makes the new backup uploadlg.bak, while
  // the old one is reported as UPLOADLG.BAK, as listed.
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
      // The names asked for stay in upper case for every row, so the lower-case rows pass only if
      // matching ignores case.
      const RotationNames found =
          check_rotation_names(c.entries, "UPLOADLG.DEF", "UPLOADLG.BAK", "TEMPUP.$$D");
      // Skipped when the call throws, which leaves `names` empty for the refused rows.
      names = found.upload_log + " " + found.backup_log + " " +
              (found.old_backup.empty() ? "-" : found.old_backup) + " " + found.work_file;
    } catch (const fault::Fault& fault) {
      raised = fault.number;
    }
    EXPECT_EQ(raised, c.fault);
    EXPECT_EQ(names, c.names);
  }
}

// A refusal names the entry in the way as the folder spells it, and says what it is.
TEST(RotationNames, ARefusalNamesTheEntryInTheWayAndWhatItIs) {
  using fault::Refusal;
  using platform::EntryKind;
  const ListedEntry def{"UPLOADLG.DEF", true, false};
  const ListedEntry work{"TEMPUP.$$D", true, false};
  const ListedEntry backup{"UPLOADLG.BAK", true, false};
  const auto odd = [](const char* name, EntryKind kind) {
    return ListedEntry{name, false, false, kind};
  };
  struct Case {
    const char* label;
    std::vector<ListedEntry> entries;
    int fault;
    const char* name;
    Refusal refusal;
  };
  const Case cases[] = {
      {"a directory",
       {def, work, odd("uploadlg.bak", EntryKind::directory)},
       58,
       "uploadlg.bak",
       Refusal::directory},
      {"a hidden file",
       {def, work, odd("UPLOADLG.BAK", EntryKind::hidden)},
       58,
       "UPLOADLG.BAK",
       Refusal::hidden},
      {"a system file",
       {def, work, odd("UPLOADLG.BAK", EntryKind::system)},
       58,
       "UPLOADLG.BAK",
       Refusal::system_file},
      {"a symbolic link",
       {def, work, odd("UPLOADLG.BAK", EntryKind::symbolic_link)},
       58,
       "UPLOADLG.BAK",
       Refusal::linked},
      {"a FIFO",
       {def, work, odd("UPLOADLG.BAK", EntryKind::fifo)},
       58,
       "UPLOADLG.BAK",
       Refusal::fifo},
      {"a device",
       {def, work, odd("UPLOADLG.BAK", EntryKind::other)},
       58,
       "UPLOADLG.BAK",
       Refusal::not_a_file},
      {"a directory beside the backup",
       {def, work, backup, odd("uploadlg.bak", EntryKind::directory)},
       58,
       "uploadlg.bak",
       Refusal::directory},
      {"a second spelling",
       {def, work, backup, {"uploadlg.bak", true, false}},
       58,
       "uploadlg.bak",
       Refusal::name_taken},
      {"a second spelling of the log, before the backup's",
       {def, work, {"uploadlg.def", true, false}, odd("UPLOADLG.BAK", EntryKind::directory)},
       58,
       "UPLOADLG.DEF",
       Refusal::name_taken},
      {"read-only by its mode",
       {def, work, {"UPLOADLG.BAK", true, true}},
       75,
       "UPLOADLG.BAK",
       Refusal::read_only},
      {"read-only by its DOS attribute",
       {def, work, {"UPLOADLG.BAK", true, true, EntryKind::file, true}},
       75,
       "UPLOADLG.BAK",
       Refusal::marked_read_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      check_rotation_names(c.entries, "UPLOADLG.DEF", "UPLOADLG.BAK", "TEMPUP.$$D");
      ADD_FAILURE() << "no fault";
    } catch (const fault::Fault& fault) {
      EXPECT_EQ(fault.number, c.fault);
      EXPECT_EQ(fault.reason.name, c.name);
      EXPECT_EQ(fault.reason.refusal, c.refusal);
    }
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
        {"UPLOADLG.DEF", true, false, platform::EntryKind::file, false, c.log},
        {"uploadlg.bak", true, false, platform::EntryKind::file, false, c.backup},
        work};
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
  // The last pair changes case at the extension, so choosing one case for the whole name would
  // fail there.
  for (const Case c :
       {Case{"UPLOADLG.DEF", "UPLOADLG.BAK"}, Case{"uploadlg.def", "uploadlg.bak"},
        Case{"UploadLg.Def", "UploadLg.Bak"}, Case{"UPLOADLG.def", "UPLOADLG.bak"}}) {
    EXPECT_EQ(spelled_like(c.log, "UPLOADLG.BAK"), c.backup) << c.log;
  }
}

}  // namespace
}  // namespace ulpurge::log
