#include "log/run_files.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "support/fake_folder.h"
#include "support/faults.h"

namespace ulpurge::log {
namespace {

using test_support::FakeFolder;
using test_support::fault_of;

const std::string k_log(k_upload_log_name);
const std::string k_backup(k_backup_log_name);
const std::string k_work(k_work_file_name);

// A board whose upload log holds `log` (and a backup log when given), at the purge: the upload
// log open, then the work file.
struct AtThePurge {
  explicit AtThePurge(const std::string& log, const char* backup = nullptr,
                      const char* left_over = nullptr) {
    folder.add_file(k_log, log);
    if (backup) folder.add_file(k_backup, backup);
    if (left_over) folder.add_file(k_work, left_over);
    files.open_upload_log();
    files.open_work_file();
  }
  ~AtThePurge() { files.close_all(); }

  // A pass that a break ends at its first report, as the end sequence then finds it.
  void pass_until_the_first_report() {
    struct Break {};
    EXPECT_THROW(files.purge().pass("JOHN", [] { throw Break{}; }), Break);
  }

  FakeFolder folder;
  RunFiles files{folder};
};

// The files were once numbers that could be wrong or open the other way; now each file is
// its own member, and what this guarded is that a refused open leaves that file closed and
// the others as they were.
// The text of the upload log's next whole line.
std::string next_line_of(InputFile& log) {
  const auto line = log.scan_line(NameMatcher("NOBODY"));
  return line ? std::string(line->text) : "(no line)";
}

TEST(RunFiles, ARefusedOpenLeavesThatFileClosedAndTheOthersWorking) {
  FakeFolder folder;
  folder.add_file(k_work, "keep me\r\n", 0444);
  RunFiles files(folder);
  EXPECT_EQ(files.upload_log(), nullptr);
  EXPECT_EQ(fault_of([&] { files.open_upload_log(); }), fault::k_fault_file_not_found);
  EXPECT_EQ(files.upload_log(), nullptr);

  folder.add_file(k_log, "line\r\nnext\r\n");
  files.open_upload_log();
  EXPECT_EQ(next_line_of(*files.upload_log()), "line");
  EXPECT_EQ(fault_of([&] { files.open_work_file(); }), fault::k_fault_access_error);
  EXPECT_EQ(files.work_file(), nullptr);
  EXPECT_EQ(folder.bytes(k_work), "keep me\r\n");
  EXPECT_EQ(next_line_of(*files.upload_log()), "next");
  files.close_all();
}

TEST(RunFiles, TheWorkFileIsCutToNothingAndHoldsWhatThePurgeKept) {
  AtThePurge board("01-01-90 FILE1.ZIP JOHN\r\nkept\rlast", nullptr,
                   "left over from an earlier run\r\n");
  RunFiles& files = board.files;
  EXPECT_EQ(files.work_file()->size(), 0);
  files.purge().pass("JOHN", [] {});
  files.purge().last_line("JOHN", [] {});
  files.close_work_file();
  EXPECT_EQ(files.work_file(), nullptr);
  EXPECT_EQ(board.folder.bytes(k_work), "kept\r\nlast\r\n");
}

TEST(RunFiles, ClosingAClosedFileDoesNothingAndAClosedFileOpensAgain) {
  FakeFolder folder;
  folder.add_file(k_log, "one\r\n");
  RunFiles files(folder);
  files.close_upload_log();
  files.close_work_file();
  files.open_upload_log();
  EXPECT_EQ(next_line_of(*files.upload_log()), "one");
  files.close_upload_log();
  files.close_upload_log();
  EXPECT_EQ(files.upload_log(), nullptr);
  files.open_upload_log();
  EXPECT_EQ(next_line_of(*files.upload_log()), "one");
  files.close_all();
}

// A break during the pass ends the run by the end sequence: the kept lines the pass had
// gathered by then are in the work file, and every file is closed.
TEST(RunFiles, CloseAllClosesEveryFileAndWritesOutWhatThePurgeGathered) {
  AtThePurge board("kept\r\n01-01-90 FILE1.ZIP JOHN\r\nafter\r\n", "y\r\n");
  RunFiles& files = board.files;
  const FakeFolder& folder = board.folder;
  board.pass_until_the_first_report();
  files.close_all();
  EXPECT_EQ(files.upload_log(), nullptr);
  EXPECT_EQ(files.work_file(), nullptr);
  EXPECT_EQ(folder.bytes(k_work), "kept\r\n");
  std::vector<std::string> closes;
  for (const std::string& call : folder.calls()) {
    if (call.starts_with("close ")) closes.push_back(call);
  }
  EXPECT_EQ(closes, (std::vector<std::string>{"close " + k_work, "close " + k_log}));
}

// A full disk takes what fits; with room again, nothing that the full file refused is written
// after all: the file holds the prefix the system took and what a later pass kept.
TEST(RunFiles, AFullWorkFileKeepsThePrefixTheSystemTookAndNothingItRefused) {
  const std::string line(28, 'w');  // 30 bytes with CR LF
  std::string lines;
  for (int i = 0; i < 5; ++i) lines += line + "\r\n";
  AtThePurge board(lines);
  board.folder.set_capacity(k_work, 100);
  EXPECT_EQ(fault_of([&] { board.files.purge().pass("JOHN", [] {}); }), fault::k_fault_disk_full);

  board.folder.set_capacity(k_work, 1000);
  board.folder.append(k_log, "after\r\n");
  board.files.purge().pass("JOHN", [] {});
  EXPECT_EQ(board.folder.bytes(k_work), lines.substr(0, 100) + "after\r\n");
}

// A run that met a full disk ends with the work file empty under its name, so that the board
// can log its next upload; one that ended otherwise keeps what it wrote, and a file that no
// longer has the work file's name is never cut.
TEST(RunFiles, TheEndEmptiesAWorkFileThatMetAFullDisk) {
  const std::string lines = "kept\r\nmore\r\n";
  struct Case {
    const char* what;
    std::size_t capacity;
    bool renamed;
    std::string left;
  };
  const Case cases[] = {
      {"a full disk", 7, false, ""},
      {"room enough", 1000, false, lines},
      {"a full disk, the file named otherwise since", 7, true, "kept\r\nm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AtThePurge board(lines);
    board.folder.set_capacity(k_work, c.capacity);
    try {
      board.files.purge().pass("JOHN", [] {});
    } catch (const fault::Fault&) {
    }
    if (c.renamed) board.folder.rename(k_work, "UPLOADLG.BAK");
    board.files.close_all();
    EXPECT_EQ(board.folder.bytes(c.renamed ? "UPLOADLG.BAK" : k_work), c.left);
  }
}

// A work file that an earlier run left, or that somebody planted and holds open, is not the
// one the run writes: the planted file's descriptor sees no kept line, and what is written
// through it stays out of the run's work file.
TEST(RunFiles, TheWorkFileIsANewFileThatOnlyTheRunHasOpened) {
  FakeFolder folder;
  folder.add_file(k_log, "kept\r\n01-01-90 FILE1.ZIP JOHN\r\n");
  folder.add_file(k_work, "planted\r\n", 0666);
  const std::unique_ptr<platform::File> planted = folder.open_as_board(k_work);
  RunFiles files(folder);
  files.open_upload_log();
  files.open_work_file();
  files.purge().pass("JOHN", [] {});
  files.close_all();
  std::string seen(64, '\0');
  seen.resize(planted->read(0, seen));
  EXPECT_EQ(seen, "planted\r\n");
  const std::string evil = "evil\r\n";
  planted->write(std::array{platform::Piece{evil.data(), evil.size()}});
  EXPECT_EQ(folder.bytes(k_work), "kept\r\n");
  EXPECT_EQ(folder.permissions(k_work)->mode, 0600u);
}

// The close writes out what the purge gathered: a refused write is raised there, a refused
// close outranks it, and either way the file counts as closed.
TEST(RunFiles, TheWorkFilesCloseRaisesARefusedWriteAndARefusedCloseOutranksIt) {
  for (const bool close_refused : {false, true}) {
    AtThePurge board("kept\r\n01-01-90 FILE1.ZIP JOHN\r\n");
    board.pass_until_the_first_report();
    board.folder.set_capacity(k_work, 0);
    if (close_refused) board.folder.fail("close " + k_work, fault::k_fault_access_error);
    EXPECT_EQ(fault_of([&] { board.files.close_work_file(); }),
              close_refused ? fault::k_fault_access_error : fault::k_fault_disk_full);
    EXPECT_EQ(board.files.work_file(), nullptr);
    EXPECT_EQ(board.folder.bytes(k_work), "");
  }
}

// Another user's work file that the folder lets only its owner remove is refused before
// anything is written, naming that user, and left as it was.
TEST(RunFiles, AWorkFileThatMayNotBeRemovedIsRefusedNamingItsOwner) {
  FakeFolder folder;
  folder.add_file(k_log, "kept\r\n");
  folder.add_file(k_work, "mallory's\r\n", 0666);
  folder.keep_from_removal(k_work, "mallory");
  RunFiles files(folder);
  files.open_upload_log();
  try {
    files.open_work_file();
    ADD_FAILURE() << "no fault";
  } catch (const fault::Fault& fault) {
    EXPECT_EQ(fault.number, fault::k_fault_access_error);
    EXPECT_EQ(fault.reason.refusal, fault::Refusal::owned_by_another);
    EXPECT_EQ(fault.reason.owner, "mallory");
  }
  files.close_all();
  EXPECT_EQ(folder.bytes(k_work), "mallory's\r\n");
  EXPECT_EQ(files.work_file(), nullptr);
}

}  // namespace
}  // namespace ulpurge::log
