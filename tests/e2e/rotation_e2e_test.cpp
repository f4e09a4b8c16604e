// The end of a run that got through the purge pass: the old log becomes the backup log, the
// work file the upload log; a backup log of the same size stops the run before any of that.
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "board.h"

namespace ulpurge::e2e {
namespace {

const std::string k_def(k_upload_log);
const std::string k_bak(k_backup_log);
const std::string k_work(k_work_file);
const std::string k_record(k_record_file_name);

// Puts the messages between the banner with its empty row and the grey row of the exit. Each
// message becomes exactly one Row, so a text long enough to wrap does not belong here. The vector
// is taken by value, which lets the loop move the strings out without touching the caller's.
std::vector<Row> screen_with(std::vector<std::string> messages) {
  std::vector<Row> rows{Row{shown_banner()}, Row{""}};
  for (std::string& text : messages) rows.push_back(Row{std::move(text)});
  rows.push_back(grey_empty_row());
  return rows;
}

TEST(Rotation, TheNewLogAndTheBackupKeepTheBoardsModesAndSpelling) {
  const std::string log = crlf_lines({log_line("JOHN"), log_line("MARY")});
  const std::string kept = crlf_lines({log_line("MARY")});
  const std::string found = std::string(k_found) + "JOHN";
  struct Case {
    const char* label;
    Folder before;
    Folder after;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"no backup log",
       {{k_def, Entry::file(log)}},
       {{k_def, Entry::file(kept)}, {k_bak, Entry::file(log)}},
       {"WORKING", found}},
      {"a previous backup log",
       {{k_def, Entry::file(log)}, {k_bak, Entry::file("previous generation\r\n")}},
       {{k_def, Entry::file(kept)}, {k_bak, Entry::file(log)}},
       {"WORKING", found}},
      {"a work file left by an earlier run",
       {{k_def, Entry::file(log)}, {k_work, Entry::file(std::string(100000, 'w'))}},
       {{k_def, Entry::file(kept)}, {k_bak, Entry::file(log)}},
       {"WORKING", found}},
      {"the upload log's permissions carry over",
       {{k_def, Entry::file(log, 0640)}},
       {{k_def, Entry::file(kept, 0640)}, {k_bak, Entry::file(log, 0640)}},
       {"WORKING", found}},
      {"a read-only upload log",
       {{k_def, Entry::file(log, 0444)}},
       {{k_def, Entry::file(kept, 0444)}, {k_bak, Entry::file(log, 0444)}},
       {"WORKING", found}},
      {"a board kept in lower case keeps its spelling",
       {{"uploadlg.def", Entry::file(log)}, {"uploadlg.bak", Entry::file("previous\r\n")}},
       {{"uploadlg.def", Entry::file(kept)}, {"uploadlg.bak", Entry::file(log)}},
       {"WORKING", found}},
      {"a backup log of another spelling goes, the new one is spelled like the log",
       {{"UploadLg.Def", Entry::file(log)}, {k_bak, Entry::file("previous\r\n")}},
       {{"UploadLg.Def", Entry::file(kept)}, {"UploadLg.Bak", Entry::file(log)}},
       {"WORKING", found}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = run_program(in_board({"JOHN"}, c.before));
    EXPECT_TRUE(screen_shows(result.screen, screen_with(c.messages)));
    EXPECT_TRUE(ended_cleanly(result));
    Folder left = result.folder;
    // Only root may give a file that nobody may write a note: for a user the rotation's record
    // of a read-only log is in the record file, owner-only.
    const bool record_file_expected =
        geteuid() != 0 && c.before.contains(k_def) && c.before.at(k_def).mode == 0444;
    EXPECT_EQ(left.contains(k_record), record_file_expected) << ::testing::PrintToString(left);
    if (record_file_expected && left.contains(k_record)) {
      EXPECT_TRUE(left.at(k_record).bytes.starts_with("ulpurge-records 1\n"));
      EXPECT_EQ(left.at(k_record).mode, 0600u);
      left.erase(k_record);
    }
    EXPECT_EQ(left, c.after);
  }
}

// Every condition of the rotation is checked before its first change: where one fails, the
// run shows "error!", the log and whatever stood in the way are as they were, and the work file
// is left with its own mode (owner-only) for the next run to empty.
TEST(Rotation, ARotationThatCannotFinishChangesNothing) {
  const std::string log = crlf_lines({log_line("JOHN"), log_line("MARY")});
  const std::string kept = crlf_lines({log_line("MARY")});
  struct Case {
    const char* label;
    Folder in_the_way;  // beside the upload log
  };
  // Cases with two spellings need a file system that tells upper from lower case; elsewhere both
  // entries would land on one file. The backup logs here also differ in size from the upload log,
  // so the run gets past the size check and reaches the rotation.
  const Case cases[] = {
      {"a read-only backup log", {{k_bak, Entry::file("previous\r\n", 0444)}}},
      {"a directory named like the backup log", {{k_bak, Entry::directory()}}},
      {"a directory of the backup log's name in lower case beside it",
       {{k_bak, Entry::file("previous\r\n")}, {"uploadlg.bak", Entry::directory()}}},
      {"two spellings of the backup log",
       {{k_bak, Entry::file("previous\r\n")}, {"uploadlg.bak", Entry::file("other\r\n")}}},
      {"a second spelling of the upload log",
       {{k_bak, Entry::file("previous\r\n")}, {"uploadlg.def", Entry::file("other\r\n")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Folder before = c.in_the_way;
    // Added under the usual spelling, so the lower-case "uploadlg.def" of the last case stays a
    // separate entry beside it.
    before[k_def] = Entry::file(log);
    Folder after = before;
    // The purge pass has finished by the time the rotation is refused, so the work file already
    // holds the purged text. It is the one difference from the folder before the run.
    after[k_work] = Entry::file(kept, 0600);
    const Result result = run_program(in_board({"JOHN"}, before));
    EXPECT_TRUE(screen_shows(result.screen, screen_with({"WORKING", std::string(k_found) + "JOHN",
                                                         std::string(k_error)})));
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(result.folder, after);
  }
}

// With this umask a file created with mode 0664 comes out as 0664 & ~077 = 0600. The new log can
// end up 0664 only if its mode is set explicitly after creation.
TEST(Rotation, TheNewUploadLogKeepsTheOldOnesModeUnderARestrictiveUmask) {
  const std::string log = crlf_lines({log_line("JOHN"), log_line("MARY")});
  Launch launch = in_board({"JOHN"}, {{k_def, Entry::file(log, 0664)}});
  launch.umask = 077;  // the work file is created 0600
  const Result result = run_program(launch);
  EXPECT_TRUE(ended_cleanly(result));
  EXPECT_EQ(result.folder, (Folder{{k_def, Entry::file(crlf_lines({log_line("MARY")}), 0664)},
                                   {k_bak, Entry::file(log, 0664)}}));
}

TEST(Rotation, SizesPast16MiBThatDifferByOneByteAreNotTakenForEqual) {
  // 16,777,217 bytes against 16,777,216: equal once rounded to single precision, yet the log
  // has new uploads and must be purged.
  constexpr std::size_t k_backup_size = 16'777'216;
  // JOHN's line comes first so that the expected new log is simply the rest of the text, from
  // first.size() onwards.
  const std::string first = crlf_lines({log_line("JOHN")});
  std::string log = first;
  // 98 bytes and the CR LF make lines of 100. The loop stops when fewer than 100 bytes are left to
  // fill.
  const std::string filler(98, 'y');
  while (log.size() + 100 <= k_backup_size + 1) log += filler + "\r\n";
  log += std::string(k_backup_size + 1 - log.size(), 'z');  // a last line without a line end
  ASSERT_EQ(log.size(), k_backup_size + 1);
  const std::string backup(k_backup_size, 'b');
  const Result result =
      run_program(in_board({"JOHN"}, {{k_def, Entry::file(log)}, {k_bak, Entry::file(backup)}}));
  EXPECT_TRUE(screen_shows(result.screen, screen_with({"WORKING", std::string(k_found) + "JOHN"})));
  EXPECT_TRUE(ended_cleanly(result));
  // The new log gains a CR LF after its unterminated last line, while the backup keeps the old
  // bytes without one.
  EXPECT_EQ(result.folder, (Folder{{k_def, Entry::file(log.substr(first.size()) + "\r\n")},
                                   {k_bak, Entry::file(log)}}));
}

TEST(Rotation, AnUnchangedLogSizeStopsTheRunAndChangesNothing) {
  const std::string log = crlf_lines({log_line("JOHN"), log_line("MARY")});
  struct Case {
    const char* label;
    Folder board;
  };
  const Case cases[] = {
      {"same size, other content",
       {{k_def, Entry::file(log)}, {k_bak, Entry::file(std::string(log.size(), 'b'))}}},
      {"both empty", {{k_def, Entry::file("")}, {k_bak, Entry::file("")}}},
      {"names in lower case",
       {{"uploadlg.def", Entry::file(log)}, {"Uploadlg.Bak", Entry::file(log)}}},
      {"a work file left behind stays as it is",
       {{k_def, Entry::file(log)},
        {k_bak, Entry::file(log)},
        {k_work, Entry::file("stale\r\n", 0444)}}},
      // Spelled exactly as the backup, and so listed first, but no normal file: the backup
      // compared is the normal one beside it.
      {"a directory in the backup's exact spelling",
       {{k_def, Entry::file(log)},
        {k_bak, Entry::directory()},
        {"uploadlg.bak", Entry::file(log)}}},
      {"a symbolic link in the backup's exact spelling",
       {{k_def, Entry::file(log)},
        {k_bak, Entry::symlink("elsewhere")},
        {"uploadlg.bak", Entry::file(log)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = run_program(in_board({"JOHN"}, c.board));
    EXPECT_TRUE(screen_shows(result.screen, screen_with({std::string(k_no_new_uploads)})));
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(result.folder, c.board);
  }
}

TEST(Rotation, AHiddenOrSystemBackupLogIsNeitherComparedNorReplaced) {
  const std::string log = crlf_lines({log_line("JOHN"), log_line("MARY")});
  const std::string kept = crlf_lines({log_line("MARY")});
  // Of the same size as the upload log: were it compared, the run would stop early.
  const std::string backup(log.size(), 'b');
  // The last value has the 0x2 bit set along with another, so the program has to test bits rather
  // than compare the whole value.
  for (const char* attribute : {"0x2", "0x4", "0x22"}) {
    SCOPED_TRACE(attribute);
    Launch launch = in_board({"JOHN"}, {{k_def, Entry::file(log)}, {k_bak, Entry::file(backup)}});
    bool marked = false;
    // The lambda captures by reference and is called inside run_program, so marked and attribute
    // must outlive that call. The attribute is stored as text, without a terminating NUL.
    launch.prepare = [&](const std::filesystem::path& board) {
      const std::string value = attribute;
      marked =
          ::setxattr((board / k_bak).c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
    };
    const Result result = run_program(launch);
    // A file system without user attributes makes setxattr fail, and the run then proves nothing
    // about them. GTEST_SKIP returns from the whole test, so the remaining attributes are not
    // tried either.
    if (!marked) GTEST_SKIP() << "no user extended attributes on this file system";
    // WORKING shows that the equal size was not acted on, and the error shows that the rotation
    // then refused to replace the file.
    EXPECT_TRUE(screen_shows(result.screen, screen_with({"WORKING", std::string(k_found) + "JOHN",
                                                         std::string(k_error)})));
    EXPECT_TRUE(ended_cleanly(result));
    const Folder expected = {
        {k_def, Entry::file(log)}, {k_bak, Entry::file(backup)}, {k_work, Entry::file(kept, 0600)}};
    EXPECT_EQ(result.folder, expected);
  }
}

// A hidden or system file of the backup log's name in another case, beside a normal backup
// log: the old backup log stays, since the names would be ambiguous after it.
TEST(Rotation, AHiddenFileOfTheBackupLogsNameBesideItStopsTheRotationBeforeAnyChange) {
  const std::string log = crlf_lines({log_line("JOHN"), log_line("MARY")});
  const std::string kept = crlf_lines({log_line("MARY")});
  for (const char* attribute : {"0x2", "0x4"}) {
    SCOPED_TRACE(attribute);
    const Folder before = {{k_def, Entry::file(log)},
                           {k_bak, Entry::file("previous\r\n")},
                           {"uploadlg.bak", Entry::file("hidden\r\n")}};
    Launch launch = in_board({"JOHN"}, before);
    bool marked = false;
    launch.prepare = [&](const std::filesystem::path& board) {
      const std::string value = attribute;
      // Only the lower-case file is marked; the backup log in the usual spelling stays an ordinary
      // file that could be replaced on its own.
      marked = ::setxattr((board / "uploadlg.bak").c_str(), "user.DOSATTRIB", value.data(),
                          value.size(), 0) == 0;
    };
    const Result result = run_program(launch);
    if (!marked) GTEST_SKIP() << "no user extended attributes on this file system";
    EXPECT_TRUE(screen_shows(result.screen, screen_with({"WORKING", std::string(k_found) + "JOHN",
                                                         std::string(k_error)})));
    EXPECT_TRUE(ended_cleanly(result));
    Folder expected = before;
    expected[k_work] = Entry::file(kept, 0600);
    EXPECT_EQ(result.folder, expected);
  }
}

TEST(Rotation, AFileMarkedReadOnlyByItsDosAttributeIsRefused) {
  // The mark, not the permission bits: both files stay writable for their owner.
  const std::string log = crlf_lines({log_line("JOHN"), log_line("MARY")});
  const std::string kept = crlf_lines({log_line("MARY")});
  struct Case {
    const char* label;
    std::string marked;
    // Tells when the refusal comes. A marked work file stops the run before WORKING, with its
    // stale text intact; a marked backup log is refused after the purge pass, when the work file
    // has already been rewritten with mode 0600.
    bool working_shown;
    Folder after;
  };
  const Case cases[] = {
      {"backup log",
       k_bak,
       true,
       {{k_def, Entry::file(log)},
        {k_bak, Entry::file("previous\r\n")},
        {k_work, Entry::file(kept, 0600)}}},
      {"work file",
       k_work,
       false,
       {{k_def, Entry::file(log)},
        {k_bak, Entry::file("previous\r\n")},
        {k_work, Entry::file("stale\r\n")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Launch launch = in_board({"JOHN"}, {{k_def, Entry::file(log)},
                                        {k_bak, Entry::file("previous\r\n")},
                                        {k_work, Entry::file("stale\r\n")}});
    bool marked = false;
    launch.prepare = [&](const std::filesystem::path& board) {
      // The length 3 covers the characters of "0x1" and leaves out the NUL.
      marked = ::setxattr((board / c.marked).c_str(), "user.DOSATTRIB", "0x1", 3, 0) == 0;
    };
    const Result result = run_program(launch);
    if (!marked) GTEST_SKIP() << "no user extended attributes on this file system";
    std::vector<std::string> messages;
    if (c.working_shown) messages = {"WORKING", std::string(k_found) + "JOHN"};
    messages.push_back(std::string(k_error));
    EXPECT_TRUE(screen_shows(result.screen, screen_with(messages)));
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(result.folder, c.after);
  }
}

// JOHN is not in the log, so the first run reports nothing found yet still rotates. Both logs then
// have the same bytes and so the same size, which is what the second run stops on.
TEST(Rotation, ASecondRunWithNothingRemovedFindsNoNewUploads) {
  const std::string log = crlf_lines({log_line("MARY"), log_line("PETE")});
  const Launch first = in_board({"JOHN"}, {{k_def, Entry::file(log)}});
  const Result once = run_program(first);
  EXPECT_TRUE(screen_shows(once.screen, screen_with({"WORKING"})));
  const Folder rotated = {{k_def, Entry::file(log)}, {k_bak, Entry::file(log)}};
  // An ASSERT, since the second run starts from this folder and would mean nothing if the first
  // had gone wrong.
  ASSERT_EQ(once.folder, rotated);

  // Copies the launch to keep its arguments and replaces just the folder with what the first run
  // left.
  Launch second = first;
  second.folder = once.folder;
  const Result twice = run_program(second);
  EXPECT_TRUE(screen_shows(twice.screen, screen_with({std::string(k_no_new_uploads)})));
  EXPECT_TRUE(ended_cleanly(twice));
  EXPECT_EQ(twice.folder, rotated);
}

}  // namespace
}  // namespace ulpurge::e2e
