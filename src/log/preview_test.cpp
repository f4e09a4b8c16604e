/*
 * Runs the preview on logs held in a fake folder and compares what it shows with lines written out
 * by hand and with a reference version of the pass. The fake folder also records the calls made of
 * it and can be told to refuse one, which lets the tests check that nothing was changed and where
 * a fault stopped the preview. Small block sizes are used throughout, so that lines are split
 * between reads.
 */
#include "log/preview.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/fake_folder.h"
#include "support/purge_reference.h"

namespace ulpurge::log {
namespace {

using namespace std::string_literals;
using test_support::columns;
using test_support::FakeFolder;
using test_support::random_upload_log;
using test_support::reference_pass;

const std::string k_def(k_upload_log_name);
const std::string k_bak(k_backup_log_name);

struct Shown {
  Preview preview;
  std::vector<std::string> lines;
};

// Each line is copied into a string inside the callback, so the result does not depend on how long
// the view handed to it stays good.
Shown preview_of(FakeFolder& folder, std::string_view target,
                 std::size_t block_size = k_read_block_size) {
  Shown shown;
  shown.preview = preview_purge(
      folder, target, [&](std::string_view line) { shown.lines.emplace_back(line); }, block_size);
  return shown;
}

// What the real pass removes from the same log: as many reports as it makes.
std::size_t removed_by_pass(const std::string& log, std::string_view target) {
  return reference_pass(log, target).reported_at.size();
}

// The lines are those the pass removes, at every block size, whatever the line ends; and
// nothing in the folder is written, cut, synced, renamed or locked.
TEST(Preview, ShowsExactlyTheLinesThePassRemovesAndChangesNothing) {
  // `columns` fills the text up to 19 bytes, so whatever is appended to `pad` starts in column 20,
  // where the name field begins.
  const std::string pad = columns("01-02-93 FILE.ZIP");
  const std::string john = pad + "JOHN SMITH  a file";
  const std::string johnson = pad + "JOHNSON  another";
  const std::string mary = pad + "MARY  a file";
  const std::string lower = pad + "john  a file";
  struct Case {
    const char* what;
    std::string log;
    std::string target;
    // The expected lines in log order, without their line ends.
    std::vector<std::string> lines;
  };
  // In the longest-line case, 19 bytes of pad, 4 of JOHN and k_max_line - 23 of x make exactly
  // k_max_line bytes, the most a line may have. One more would be a fault.
  const Case cases[] = {
      {"CR LF lines", john + "\r\n" + mary + "\r\n" + johnson + "\r\n", "JOHN", {john, johnson}},
      {"none removed", mary + "\r\n" + lower + "\r\n", "JOHN", {}},
      {"an empty log", "", "JOHN", {}},
      {"lone LFs end lines", john + "\n" + mary + "\n" + john + "\n", "JOHN", {john, john}},
      {"a lone CR ends a line", mary + "\r" + john + "\r" + mary, "JOHN", {john}},
      {"CR CR LF: an empty line between", john + "\r\r\n" + john, "JOHN", {john, john}},
      {"the last line without a line end", mary + "\r\n" + john, "JOHN", {john}},
      {"nothing after a ^Z", john + "\r\n" + mary + "\x1A" + john + "\r\n", "JOHN", {john}},
      {"a ^Z cuts the line it is in", mary + "\r\n" + pad + "JO\x1AHN\r\n", "JO", {pad + "JO"}},
      {"a line too short for the name", pad + "JOH\r\n" + pad + "JOHN", "JOHN", {pad + "JOHN"}},
      {"letter case counts",
       lower + "\r\n" + pad + "Sysop\r\n" + pad + "SYSOP\r\n",
       "Sysop",
       {pad + "Sysop"}},
      {"a code page 437 name",
       pad + "M\x9aLLER x\r\n" + pad + "MULLER\r\n",
       "M\x9aLLER",
       {pad + "M\x9aLLER x"}},
      {"control bytes are line data",
       pad + "JOHN\x07\x1b[2J\r\n",
       "JOHN",
       {pad + "JOHN\x07\x1b[2J"}},
      {"the longest line",
       pad + "JOHN" + std::string(k_max_line - 23, 'x') + "\r\n",
       "JOHN",
       {pad + "JOHN" + std::string(k_max_line - 23, 'x')}},
  };
  for (const Case& c : cases) {
    // Blocks of one byte part every line, and the CR from its LF, between two reads; the larger
    // sizes put the cuts elsewhere. The result may not depend on where they fall.
    for (const std::size_t block_size :
         {std::size_t{1}, std::size_t{7}, std::size_t{64}, k_read_block_size}) {
      SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block_size));
      FakeFolder folder;
      folder.add_file(k_def, c.log);
      const Shown shown = preview_of(folder, c.target, block_size);
      EXPECT_EQ(shown.lines, c.lines);
      EXPECT_EQ(shown.preview.found, c.lines.size());
      // The reference pass is asked too, so a mistake in the table's own lines would show up as a
      // different count.
      EXPECT_EQ(shown.lines.size(), removed_by_pass(c.log, c.target));
      EXPECT_EQ(shown.preview.stop, PreviewStop::none);
      // There is no backup log in this folder, so the sizes cannot be equal.
      EXPECT_FALSE(shown.preview.unchanged);
      EXPECT_EQ(folder.changes(), std::vector<std::string>{});
      // An empty list of changes does not show what else was called, so the calls themselves are
      // held to opening for input, reading and looking up. No size of a backup log is asked for
      // here, as there is none.
      for (const std::string& call : folder.calls()) {
        EXPECT_TRUE(call.starts_with("open_input ") || call.starts_with("read ") ||
                    call.starts_with("lookup "))
            << call;
      }
    }
  }
}

TEST(Preview, AgreesWithThePassOnLogsOfEveryShape) {
  // The seed is fixed, so a failing round fails again with the same log.
  std::mt19937 random(22);
  for (int round = 0; round < 40; ++round) {
    const std::string log = random_upload_log(random, 200, 30);
    for (const std::string_view target : {"JOHN", "JO", "JOHN SMITH"}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::string(target));
      FakeFolder folder;
      folder.add_file(k_def, log);
      // The block size grows with the round, from 1 in round 0 to 14 in round 1 and 508 in round
      // 39, so the cuts between reads move through the lines.
      const Shown shown = preview_of(folder, target, 1 + static_cast<std::size_t>(round) * 13);
      EXPECT_EQ(shown.lines.size(), removed_by_pass(log, target));
      // Equal counts alone would let a wrong line stand in for a right one, so each shown line
      // must also have the target from offset 19, which is column 20.
      for (const std::string& line : shown.lines) EXPECT_EQ(line.substr(19, target.size()), target);
    }
  }
}

// The board's file names may be in any letter case; the backup log is looked up as a run looks
// it up, among normal files only.
TEST(Preview, FindsTheLogAndTheBackupAsARunDoes) {
  const std::string line = columns("01-02-93 A.ZIP") + "JOHN\r\n";
  struct Case {
    const char* what;
    std::string log_name;
    std::string backup_name;  // empty: none
    std::string backup;
    bool backup_is_hidden;
    bool unchanged;
  };
  // The log is 19 + 4 + 2 = 25 bytes. A backup of 25 x's makes the log count as unchanged although
  // the bytes differ, since only the sizes are compared; the backup of two lines, 50 bytes, does
  // not.
  const Case cases[] = {
      {"no backup log", k_def, "", "", false, false},
      {"a backup of another size", k_def, k_bak, line + line, false, false},
      {"a backup of the same size", k_def, k_bak, std::string(line.size(), 'x'), false, true},
      {"a lower-case board", "uploadlg.def", "uploadlg.bak", std::string(line.size(), 'x'), false,
       true},
      {"a hidden backup is no backup", k_def, k_bak, std::string(line.size(), 'x'), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFolder folder;
    folder.add_file(c.log_name, line);
    if (!c.backup_name.empty()) {
      folder.add_file(c.backup_name, c.backup);
      // The hidden backup has the log's size, so only its being passed over can make `unchanged`
      // false.
      if (c.backup_is_hidden) folder.set_attributes(c.backup_name, 0x02);
    }
    const Shown shown = preview_of(folder, "JOHN");
    // The line is shown without its CR LF, hence the 2 bytes less. It is expected in the unchanged
    // case too, where a run would remove nothing.
    EXPECT_EQ(shown.lines, std::vector<std::string>{line.substr(0, line.size() - 2)});
    EXPECT_EQ(shown.preview.unchanged, c.unchanged);
    EXPECT_EQ(shown.preview.stop, PreviewStop::none);
    EXPECT_EQ(folder.changes(), std::vector<std::string>{});
  }
}

// Where a run would stop with nothing removed, the preview says where, and the lines before
// stand.
TEST(Preview, AFaultSaysWhereARunWouldStop) {
  const std::string pad = columns("01-02-93 FILE.ZIP");
  const std::string john = pad + "JOHN\r\n";
  // 19 + 4 + k_max_line bytes before the line end, 23 over the limit.
  const std::string too_long = pad + "JOHN" + std::string(k_max_line, 'x') + "\r\n";
  struct Case {
    const char* what;
    std::string log;  // empty: no upload log
    std::string failing_call;
    // What the fake folder raises for `failing_call`, while `number` is what the preview must
    // report. The two differ only where no call is made to fail and this is 0.
    int fault;
    PreviewStop stop;
    int number;
    std::int64_t stopped_at;
    std::uint64_t found;
  };
  // Each `john` is 25 bytes, so the third line starts at 50, where both pass faults stop. With
  // blocks of 32, the read at 64 is the third: the first two lines end at 25 and 50 and have been
  // shown, the third would end at 75 and is cut. A refused backup size does not keep the one line
  // from being shown.
  const Case cases[] = {
      {"no upload log", "", "", 0, PreviewStop::upload_log, 53, 0, 0},
      {"an upload log that cannot be opened", john, "open_input UPLOADLG.DEF", 75,
       PreviewStop::upload_log, 75, 0, 0},
      {"a line over the limit", john + john + too_long + john, "", 0, PreviewStop::pass, 15,
       static_cast<std::int64_t>(2 * john.size()), 2},
      {"a read refused part-way", john + john + john, "read UPLOADLG.DEF 64", 72, PreviewStop::pass,
       72, static_cast<std::int64_t>(2 * john.size()), 2},
      {"a backup log whose size is refused", john, "size_of UPLOADLG.BAK", 70,
       PreviewStop::change_check, 70, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFolder folder;
    if (!c.log.empty()) folder.add_file(k_def, c.log);
    // The backup is there in every case, so that the size call has a file to be refused on.
    folder.add_file(k_bak, "an older log");
    if (!c.failing_call.empty()) folder.fail(c.failing_call, c.fault);
    const Shown shown = preview_of(folder, "JOHN", 32);
    EXPECT_EQ(shown.preview.stop, c.stop);
    // An assertion that ends the test, because the next line looks into the fault.
    ASSERT_TRUE(shown.preview.fault.has_value());
    EXPECT_EQ(shown.preview.fault->number, c.number);
    EXPECT_EQ(shown.preview.stopped_at, c.stopped_at);
    EXPECT_EQ(shown.preview.found, c.found);
    EXPECT_EQ(shown.lines.size(), c.found);
    EXPECT_EQ(folder.changes(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace ulpurge::log
