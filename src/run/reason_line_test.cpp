#include "run/reason_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "log/rotation_names.h"
#include "platform/posix_folder.h"
#include "support/folder_contents.h"
#include "support/scratch_folder.h"

namespace ulpurge::run {
namespace {

using fault::Act;
using fault::Fault;
using fault::Reason;
using fault::Refusal;

TEST(ReasonLine, SaysTheStepTheFileTheSystemsWordsAndTheRemedy) {
  struct Case {
    Fault fault;
    std::string_view line;
  };
  const Case cases[] = {
      {{75, 0, Reason{Act::create, "TEMPUP.$$D", {}, EACCES}},
       "ulpurge: cannot create the work file TEMPUP.$$D in this folder: Permission denied (the "
       "board's folder must be writable by you)"},
      // The name as the folder spells it, its role whatever its case.
      {{53, 0, Reason{Act::open, "uploadlg.def", {}, ENOENT}},
       "ulpurge: cannot open the upload log uploadlg.def: No such file or directory (cd to the "
       "board's folder)"},
      {{75, 0, Reason{Act::open, "UPLOADLG.DEF", {}, EACCES}},
       "ulpurge: cannot open the upload log UPLOADLG.DEF: Permission denied (check the file's "
       "permissions)"},
      {{58, 0, Reason{Act::rename, "TEMPUP.$$D", "UPLOADLG.BAK", EACCES}},
       "ulpurge: cannot rename the work file TEMPUP.$$D to UPLOADLG.BAK: Permission denied (the "
       "board's folder must be writable by you)"},
      {{72, 0, Reason{Act::exchange, "TEMPUP.$$D", "UPLOADLG.DEF", EIO}},
       "ulpurge: cannot exchange the names of the work file TEMPUP.$$D and UPLOADLG.DEF: "
       "Input/output error"},
      {{61, 0, Reason{Act::write, "TEMPUP.$$D", {}, ENOSPC}},
       "ulpurge: cannot write the work file TEMPUP.$$D: No space left on device (free some room "
       "on the disk)"},
      {{61, 0, Reason{Act::write, "TEMPUP.$$D", {}, 0, Refusal::disk_full}},
       "ulpurge: cannot write the work file TEMPUP.$$D: No space left on device (free some room "
       "on the disk)"},
      {{75, 0, Reason{Act::list, "", {}, EACCES}},
       "ulpurge: cannot read the board's folder: Permission denied (the board's folder must be "
       "readable by you)"},
      // The program's own refusals, in its own words.
      {{75, 0, Reason{Act::replace, "UPLOADLG.BAK", {}, 0, Refusal::read_only}},
       "ulpurge: cannot replace the backup log UPLOADLG.BAK: it is read-only (chmod u+w "
       "UPLOADLG.BAK)"},
      {{75, 0, Reason{Act::open, "TEMPUP.$$D", {}, 0, Refusal::second_name}},
       "ulpurge: cannot open the work file TEMPUP.$$D: it has a second name (a hard link) "
       "(remove it and run again)"},
      {{70, 0, Reason{Act::open, "TEMPUP.$$D", {}, 0, Refusal::in_use}},
       "ulpurge: cannot open the work file TEMPUP.$$D: another run is using it (wait for the "
       "other run to end)"},
      {{70, 0, Reason{Act::rotate, "UPLOADLG.DEF", {}, 0, Refusal::changed}},
       "ulpurge: cannot rotate the upload log UPLOADLG.DEF: another program cut, replaced or "
       "wrote to it during the run (run again)"},
      {{75, 0, Reason{Act::set_mode, "TEMPUP.$$D", {}, 0, Refusal::not_writable_by_board}},
       "ulpurge: cannot give the new upload log the old one's owner: whoever could write the old "
       "log could not write the new one (run as the board's user or as root)"},
      {{75, 0,
        [] {
          Reason reason{Act::remove, "TEMPUP.$$D", {}, 0, Refusal::owned_by_another};
          reason.owner = "mallory";
          return reason;
        }()},
       "ulpurge: cannot delete the work file TEMPUP.$$D: it belongs to mallory, and this folder "
       "lets only a file's owner delete it (mallory or root may remove it)"},
      {{75, 0, Reason{Act::remove, "TEMPUP.$$D", {}, 0, Refusal::immutable}},
       "ulpurge: cannot delete the work file TEMPUP.$$D: it is immutable (chattr +i): nobody may "
       "rename, replace or delete it (chattr -i TEMPUP.$$D)"},
      // A fault with no reason: the run's step, and what its number stands for.
      {{15, 130, {}},
       "ulpurge: cannot open the upload log: a line is longer than 32,750 bytes (shorten that "
       "line)"},
      {{7, 50, {}}, "ulpurge: cannot open the upload log: Cannot allocate memory"},
      {{57, 50, {}}, "ulpurge: cannot open the upload log: an unforeseen failure"},
  };
  for (const Case& c : cases) {
    const std::string line = reason_line(c.fault, "cannot open the upload log");
    EXPECT_EQ(line, c.line);
    // Never the fault's number: it means nothing to a sysop.
    EXPECT_EQ(line.find(std::to_string(c.fault.number)), std::string::npos) << line;
  }
}

// What holds the backup log's name, as the folder lists it, gets words saying what it is and
// a remedy that works for it, naming the entry as the folder spells it.
TEST(ReasonLine, AnEntryInTheBackupsWaySaysWhatItIs) {
  using test_support::Kind;
  struct Case {
    const char* label;
    std::vector<test_support::Entry> backup;
    std::string line;
  };
  const std::string replace = "ulpurge: cannot replace the backup log ";
  const std::string clear = " under DOS, or setfattr -x user.DOSATTRIB ";
  const std::string move = " (move it out of the board's folder)";
  const Case cases[] = {
      {"a directory",
       {{"UPLOADLG.BAK", Kind::dir, ""}},
       replace + "UPLOADLG.BAK: it is a directory" + move},
      {"a FIFO", {{"UPLOADLG.BAK", Kind::fifo, ""}}, replace + "UPLOADLG.BAK: it is a FIFO" + move},
      {"a symbolic link",
       {{"UPLOADLG.BAK", Kind::link, "UPLOADLG.DEF"}},
       replace + "UPLOADLG.BAK: it is a symbolic link, which the run does not follow" + move},
      {"a hidden file",
       {{"UPLOADLG.BAK", Kind::hidden, "x"}},
       replace + "UPLOADLG.BAK: it is a hidden file by its DOS attributes (attrib -h -s " +
           "UPLOADLG.BAK" + clear + "UPLOADLG.BAK)"},
      {"a system file",
       {{"UPLOADLG.BAK", Kind::system, "x"}},
       replace + "UPLOADLG.BAK: it is a system file by its DOS attributes (attrib -h -s " +
           "UPLOADLG.BAK" + clear + "UPLOADLG.BAK)"},
      {"a directory beside the backup",
       {{"UPLOADLG.BAK", Kind::file, "x"}, {"uploadlg.bak", Kind::dir, ""}},
       replace + "uploadlg.bak: it is a directory" + move},
      {"a second spelling",
       {{"UPLOADLG.BAK", Kind::file, "x"}, {"uploadlg.bak", Kind::file, "y"}},
       replace + "uploadlg.bak: another entry has that name in another spelling (keep one " +
           "spelling of each file)"},
      {"read-only by its mode",
       {{"UPLOADLG.BAK", Kind::read_only, "x"}},
       replace + "UPLOADLG.BAK: it is read-only (chmod u+w UPLOADLG.BAK)"},
      {"read-only by its DOS attribute",
       {{"uploadlg.bak", Kind::read_only_attribute, "x"}},
       replace + "uploadlg.bak: its DOS attribute makes it read-only (attrib -r uploadlg.bak" +
           clear + "uploadlg.bak)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::CurrentScratchFolder scratch;
    std::vector<test_support::Entry> entries = {{"UPLOADLG.DEF", Kind::file, "log"},
                                                {"TEMPUP.$$D", Kind::file, ""}};
    entries.insert(entries.end(), c.backup.begin(), c.backup.end());
    if (!test_support::build_folder(entries)) GTEST_SKIP() << "no extended attributes";
    platform::PosixFolder folder;
    const std::string_view names[] = {"UPLOADLG.DEF", "UPLOADLG.BAK", "TEMPUP.$$D"};
    try {
      log::check_rotation_names(folder.entries_matching(names), "UPLOADLG.DEF", "UPLOADLG.BAK",
                                "TEMPUP.$$D");
      ADD_FAILURE() << "the rotation's checks passed";
    } catch (const Fault& fault) {
      EXPECT_EQ(reason_line(fault, "cannot rotate the logs"), c.line);
    }
  }
}

TEST(ReasonLine, LateLinesLeftInTheBackupOnly) {
  EXPECT_EQ(left_in_backup_line(1, "UPLOADLG.BAK"),
            "ulpurge: 1 line that the board logged while the log changed hands is in the backup "
            "log UPLOADLG.BAK only (copy it into the upload log to keep it)");
  // The count changes the verb and both pronouns too, and the name keeps the case it was given.
  EXPECT_EQ(left_in_backup_line(3, "uploadlg.bak"),
            "ulpurge: 3 lines that the board logged while the log changed hands are in the backup "
            "log uploadlg.bak only (copy them into the upload log to keep them)");
}

TEST(ReasonLine, ARunThatRemovedNothingNamesTheNameAndTheBackup) {
  struct Case {
    std::string_view target;
    std::string_view backup;
    bool had_backup;
    std::string line;
  };
  const Case cases[] = {
      {"JOHN SMYTH", "UPLOADLG.BAK", true,
       "ulpurge: no line of JOHN SMYTH was found; UPLOADLG.BAK now holds the log as it was (the "
       "backup before it is gone)"},
      {"Sysop", "uploadlg.bak", false,
       "ulpurge: no line of Sysop was found; uploadlg.bak now holds the log as it was"},
      // No byte of the name acts on the terminal: a bell, an escape, a code page 437 letter.
      {std::string_view("A\a\x1b[2J\x81 ", 8), "UPLOADLG.BAK", false,
       "ulpurge: no line of A\\x07\\x1B[2J\\x81  was found; UPLOADLG.BAK now holds the log as "
       "it was"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nothing_found_line(c.target, c.backup, c.had_backup), c.line);
  }
}

TEST(ReasonLine, StartUpRefusals) {
  // The 1000 is k_largest_screen_side, so changing that limit changes this text.
  EXPECT_EQ(screen_too_large_line(1200, 40),
            "ulpurge: cannot draw the screen on this terminal: 1200 columns by 40 rows is more "
            "than 1000 on a side (make the window smaller)");
  // 3 << 20 is 3,145,728 bytes, shown as 3072 KiB.
  EXPECT_EQ(no_memory_line(3 << 20),
            "ulpurge: cannot reserve the 3072 KiB and the tone's thread that a run needs: Cannot "
            "allocate memory (raise the memory limit)");
  // Without an argument bytes is 0, and the amount gives way to "the memory".
  EXPECT_EQ(no_memory_line(),
            "ulpurge: cannot reserve the memory and the tone's thread that a run needs: Cannot "
            "allocate memory (raise the memory limit)");
}

}  // namespace
}  // namespace ulpurge::run
