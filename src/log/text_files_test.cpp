/*
 * Drives TextFiles over a fake folder whose contents and capacity the cases set, then compares
 * lines, faults and the bytes left in the files. Line splitting goes through read_all, called with
 * small and large blocks so that a result depending on a block boundary shows up. The fixture
 * cases follow one TextFiles object through opens, writes, faults and closes, and look at the
 * bytes before a close where the moment of writing matters.
 */
#include "log/text_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "support/fake_folder.h"
#include "support/faults.h"

namespace ulpurge::log {
namespace {

using fault::Fault;
using test_support::FakeFolder;
using test_support::fault_of;

// Block sizes that put every line end of a short case on a block boundary somewhere, and the
// real one.
constexpr std::size_t k_block_sizes[] = {1, 2, 3, 5, 8, 128, k_read_block_size};

// What reading one file gave: the lines before the end or the fault, and the fault's number, 0
// when none was raised.
struct ReadResult {
  std::vector<std::string> lines;
  int fault = 0;
};

// Reads a file the way the purge pass does: an end test before every read. Past the end, the
// end test must stay true and a read must give fault 62, however often it is tried.
ReadResult read_all(const std::string& bytes, std::size_t block_size) {
  FakeFolder folder;
  folder.add_file("IN.TXT", bytes);
  TextFiles files(folder, block_size);
  files.open_input("IN.TXT", k_upload_log);
  ReadResult result;
  try {
    while (!files.at_end(k_upload_log)) result.lines.emplace_back(files.read_line(k_upload_log));
  } catch (const Fault& fault) {
    // The lines read before the fault are kept, so a case can expect both: one good line and then
    // the fault of an overlong one.
    result.fault = fault.number;
    return result;
  }
  // Two rounds show that neither the end test nor the refused read changes the state: the second
  // must give what the first gave.
  for (int again = 0; again < 2; ++again) {
    EXPECT_TRUE(files.at_end(k_upload_log));
    try {
      files.read_line(k_upload_log);
      ADD_FAILURE() << "read past the end gave a line";
    } catch (const Fault& fault) {
      EXPECT_EQ(fault.number, fault::k_fault_input_past_end);
    }
  }
  return result;
}

// Makes a line readable in a failure message: printable ASCII stands as it is, and other bytes
// become two hex digits in angle brackets, 0D for CR. Text over 200 characters is cut there.
std::string shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

class TextFilesTest : public ::testing::Test {
 protected:
  FakeFolder folder_;
};

// One input and what reading it must give. With a fault set, lines holds what is read before it;
// left at 0, the data must read through to its end.
struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
  int fault = 0;
};

TEST(TextFiles, ReadsEveryLineEndShapeAtEveryBlockSize) {
  using namespace std::string_literals;
  // The pair brackets the limit: k_max_line bytes must still be read as a line, one more must
  // fault.
  const std::string longest(k_max_line, 'x');
  const std::string too_long(k_max_line + 1, 'x');
  const std::vector<LineCase> cases = {
      {"empty file", "", {}},
      {"CR alone", "ab\rcd\r", {"ab", "cd"}},
      {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"LF alone is line data", "ab\ncd\n", {"ab\ncd\n"}},
      {"CR LF LF", "ab\r\n\n\r\ncd\r\n", {"ab", "\n", "cd"}},
      {"CR LF LF at the end", "ab\r\n\n", {"ab", "\n"}},
      {"LF CR", "ab\n\rcd", {"ab\n", "cd"}},
      {"CR CR LF", "ab\r\r\ncd", {"ab", "", "cd"}},
      {"empty lines", "\r\n\r\n\r", {"", "", ""}},
      {"no last line end", "ab\r\ncd", {"ab", "cd"}},
      {"NUL and TAB are line data", "a\0b\tc\r\n"s, {"a\0b\tc"s}},
      {"^Z first",
       "\x1A"
       "ab\r\n",
       {}},
      {"^Z mid-line",
       "ab\r\ncd\x1A"
       "ef\r\ngh",
       {"ab", "cd"}},
      {"^Z after the last line", "ab\r\n\x1A", {"ab"}},
      {"^Z between CR and LF", "ab\r\x1A\n", {"ab"}},
      {"LF after CR at the physical end", "ab\r", {"ab"}},
      {"line of the longest length", longest + "\r\nyz", {longest, "yz"}},
      {"longest line without line end", longest, {longest}},
      {"longest line before ^Z",
       longest + "\x1A"
                 "q",
       {longest}},
      {"line one byte too long",
       "ok\r\n" + too_long + "\r\n",
       {"ok"},
       fault::k_fault_string_too_long},
      {"too long, cut by the physical end", too_long, {}, fault::k_fault_string_too_long},
      {"too long, cut by ^Z", too_long + "\x1A", {}, fault::k_fault_string_too_long},
      {"LF-only log over the longest line",
       std::string(20'000, 'a') + "\n" + std::string(20'000, 'b') + "\n",
       {},
       fault::k_fault_string_too_long},
  };
  for (const LineCase& c : cases) {
    // The same bytes must give the same lines wherever the blocks are cut. At size 1 each CR is
    // split from its LF.
    for (std::size_t block_size : k_block_sizes) {
      const ReadResult result = read_all(c.bytes, block_size);
      EXPECT_EQ(result.fault, c.fault) << c.what << ", block " << block_size;
      ASSERT_EQ(result.lines.size(), c.lines.size()) << c.what << ", block " << block_size;
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        EXPECT_EQ(result.lines[i], c.lines[i]) << c.what << ", block " << block_size << ", line "
                                               << i << ": " << shown(result.lines[i]);
      }
    }
  }
}

// Lines of 100 bytes up to a line whose CR is the last byte of the first real read block,
// followed by `after`.
std::string cr_ending_first_block(std::vector<std::string>& lines, std::string_view after) {
  std::string bytes;
  const std::string line(98, 'r');
  // The margin of 150 leaves room for a last line of some length. With blocks of 262144 bytes the
  // loop stops after 2620 lines at 262000 bytes; the filler is then 143 bytes, and its CR is byte
  // 262144.
  while (bytes.size() + 100 + 50 < k_read_block_size) {
    bytes += line + "\r\n";
    lines.push_back(line);
  }
  const std::string last(k_read_block_size - 1 - bytes.size(), 's');
  bytes += last + "\r";
  lines.push_back(last);
  EXPECT_EQ(bytes.size(), k_read_block_size);
  bytes += after;
  return bytes;
}

// The same first block is followed once by LF and once by another byte. The LF belongs to the CR
// before it and must not start the next line; the Z must not be swallowed in its place.
TEST(TextFiles, CrEndingTheRealBlockTakesItsLfFromTheNextBlock) {
  std::vector<std::string> with_lf;
  const std::string split = cr_ending_first_block(with_lf, "\nnext\r\n");
  with_lf.push_back("next");
  std::vector<std::string> without_lf;
  const std::string alone = cr_ending_first_block(without_lf, "Znext");
  without_lf.push_back("Znext");

  for (const auto& [bytes, expected] : {std::pair{split, with_lf}, std::pair{alone, without_lf}}) {
    const ReadResult result = read_all(bytes, k_read_block_size);
    EXPECT_EQ(result.fault, 0);
    EXPECT_EQ(result.lines, expected);
  }
}

// Number and mode are told apart: a number with nothing open gives the bad-number fault, and an
// open file used in the wrong direction gives the bad-mode fault. Opening on a taken number is a
// third fault.
TEST_F(TextFilesTest, FaultsForNumbersNotOpenOrOpenTheOtherWay) {
  folder_.add_file("IN.TXT", "line\r\n");
  TextFiles files(folder_);
  EXPECT_EQ(fault_of([&] { files.at_end(k_upload_log); }), fault::k_fault_bad_file_number);
  EXPECT_EQ(fault_of([&] { files.read_line(k_upload_log); }), fault::k_fault_bad_file_number);
  EXPECT_EQ(fault_of([&] { files.write_line(k_work_file, "x"); }), fault::k_fault_bad_file_number);
  EXPECT_EQ(fault_of([&] { files.size(k_backup_log); }), fault::k_fault_bad_file_number);
  EXPECT_FALSE(files.is_open(k_upload_log));

  files.open_input("IN.TXT", k_upload_log);
  files.open_output("OUT.TXT", k_work_file);
  EXPECT_EQ(fault_of([&] { files.write_line(k_upload_log, "x"); }), fault::k_fault_bad_file_mode);
  EXPECT_EQ(fault_of([&] { files.read_line(k_work_file); }), fault::k_fault_bad_file_mode);
  EXPECT_EQ(fault_of([&] { files.at_end(k_work_file); }), fault::k_fault_bad_file_mode);
  EXPECT_EQ(fault_of([&] { files.open_input("IN.TXT", k_upload_log); }),
            fault::k_fault_file_already_open);
  EXPECT_EQ(fault_of([&] { files.open_output("OTHER.TXT", k_upload_log); }),
            fault::k_fault_file_already_open);
  // The number is checked before the folder is asked, so the refused open has not even created the
  // file.
  EXPECT_FALSE(folder_.bytes("OTHER.TXT"));
  // The refused opens left both files working.
  EXPECT_EQ(files.read_line(k_upload_log), "line");
  files.close_all();
}

// The folder's refusals themselves are tested with the real folder; here, that a refused open
// leaves the number free and the files as they were.
TEST_F(TextFilesTest, ARefusedOpenLeavesTheNumberFree) {
  folder_.add_directory("ADIR");
  folder_.add_file(std::string(k_work_file_name), "keep me\r\n", 0444);
  TextFiles files(folder_);
  EXPECT_EQ(fault_of([&] { files.open_input("MISSING.DEF", k_upload_log); }),
            fault::k_fault_file_not_found);
  EXPECT_EQ(fault_of([&] { files.open_input("ADIR", k_upload_log); }), fault::k_fault_access_error);
  EXPECT_FALSE(files.is_open(k_upload_log));
  EXPECT_EQ(fault_of([&] { files.open_output(k_work_file_name, k_work_file); }),
            fault::k_fault_access_error);
  EXPECT_FALSE(files.is_open(k_work_file));
  EXPECT_EQ(folder_.bytes(std::string(k_work_file_name)), "keep me\r\n");

  folder_.add_file("IN.TXT", "x\r\n");
  files.open_input("IN.TXT", k_upload_log);
  EXPECT_EQ(files.read_line(k_upload_log), "x");
}

TEST_F(TextFilesTest, WrittenLinesEndInCrLfAndNothingElse) {
  using namespace std::string_literals;
  folder_.add_file(std::string(k_work_file_name), "left over from an earlier run\r\n");
  TextFiles files(folder_);
  files.open_output(k_work_file_name, k_work_file);
  EXPECT_EQ(files.size(k_work_file), 0);
  files.write_line(k_work_file, "first");
  files.write_line(k_work_file, "");
  // The literal's s suffix keeps the NUL from ending the text; NUL and ^Z both go out as plain
  // data, four bytes and then CR LF.
  files.write_line(k_work_file, "a\0b\x1A"s);
  files.flush(k_work_file);
  EXPECT_EQ(folder_.bytes(std::string(k_work_file_name)), "first\r\n\r\na\0b\x1A\r\n"s);
  files.write_line(k_work_file, "last");
  files.close(k_work_file);
  EXPECT_FALSE(files.is_open(k_work_file));
  EXPECT_EQ(folder_.bytes(std::string(k_work_file_name)), "first\r\n\r\na\0b\x1A\r\nlast\r\n"s);
}

// A full disk takes what fits; with room again, nothing that the full file refused is written
// after all, so the file holds the prefix the system took and what came after the fault.
TEST_F(TextFilesTest, FullFileKeepsThePrefixTheSystemTookAndNothingLater) {
  const std::string line(28, 'w');  // 30 bytes with CR LF
  const std::string work(k_work_file_name);
  TextFiles files(folder_);
  files.open_output(k_work_file_name, k_work_file);
  folder_.set_capacity(work, 100);
  // Five lines make 150 bytes against room for 100, so three lines and the first 10 bytes of the
  // fourth fit. The writes themselves raise nothing; the fault comes with the flush.
  for (int i = 0; i < 5; ++i) files.write_line(k_work_file, line);
  EXPECT_EQ(fault_of([&] { files.flush(k_work_file); }), fault::k_fault_disk_full);

  folder_.set_capacity(work, 1000);
  files.write_line(k_work_file, "after");
  // close_all raises nothing, so only the bytes tell: 100 old ones followed directly by the new
  // line, without the 50 that were refused.
  files.close_all();
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += line + "\r\n";
  EXPECT_EQ(folder_.bytes(work), expected.substr(0, 100) + "after\r\n");
}

TEST_F(TextFilesTest, SizeLeavesTheReadingPositionAlone) {
  folder_.add_file("IN.TXT", "one\r\ntwo\r\n");
  // The first block of 4 bytes ends on the CR of the first line, so the second line has to come
  // from further blocks around the size call.
  TextFiles files(folder_, 4);
  files.open_input("IN.TXT", k_upload_log);
  EXPECT_EQ(files.read_line(k_upload_log), "one");
  EXPECT_EQ(files.size(k_upload_log), 10);
  EXPECT_EQ(files.read_line(k_upload_log), "two");
  EXPECT_TRUE(files.at_end(k_upload_log));
}

TEST_F(TextFilesTest, CloseFreesTheNumberAndClosingAFreeNumberDoesNothing) {
  folder_.add_file("IN.TXT", "one\r\n");
  TextFiles files(folder_);
  files.close(k_upload_log);
  files.open_input("IN.TXT", k_upload_log);
  EXPECT_TRUE(files.is_open(k_upload_log));
  files.close(k_upload_log);
  files.close(k_upload_log);
  EXPECT_FALSE(files.is_open(k_upload_log));
  files.open_input("IN.TXT", k_upload_log);
  EXPECT_EQ(files.read_line(k_upload_log), "one");
}

TEST_F(TextFilesTest, LinesTakenFromTheReadBlockSurviveTheBlockBeingReadOverOrClosed) {
  folder_.add_file("IN.TXT", "aaaa\r\nbbbb\r\ncccc\r\n");
  // Six bytes are exactly one line with its CR LF, so each block is a whole-line run that
  // write_raw can take.
  TextFiles files(folder_, 6);
  files.open_input("IN.TXT", k_upload_log);
  files.open_output("OUT.TXT", k_work_file);
  for (int block = 0; block < 2; ++block) {
    ASSERT_FALSE(files.at_end(k_upload_log));
    const std::string_view data = files.unread_block(k_upload_log);
    ASSERT_EQ(data.size(), 6U);
    files.write_raw(k_work_file, data);
    // Marks the block as used up, so that the next at_end brings in the next one.
    files.consume(k_upload_log, data.size());
  }
  // The next block is read over the one the last run came from; then the input is closed
  // while that run still waits.
  ASSERT_FALSE(files.at_end(k_upload_log));
  files.write_raw(k_work_file, files.unread_block(k_upload_log));
  files.close(k_upload_log);
  // The last run must be in the file already here, before the output's own close; the check after
  // close_all shows that it is not written a second time.
  EXPECT_EQ(folder_.bytes("OUT.TXT"), "aaaa\r\nbbbb\r\ncccc\r\n");
  files.close_all();
  EXPECT_EQ(folder_.bytes("OUT.TXT"), "aaaa\r\nbbbb\r\ncccc\r\n");
}

TEST_F(TextFilesTest, CloseAllClosesEveryFileAndHandsOverOutput) {
  folder_.add_file("IN.TXT", "x\r\n");
  folder_.add_file("BAK.TXT", "y\r\n");
  TextFiles files(folder_);
  files.open_input("IN.TXT", k_upload_log);
  files.open_input("BAK.TXT", k_backup_log);
  files.open_output("OUT.TXT", k_work_file);
  files.write_line(k_work_file, "kept");
  // The files were opened as 1, 3, 2, so the closing runs 2, 3, 1; the written line reaches the
  // file through the close alone, without a flush.
  files.close_all();
  for (int number : {k_upload_log, k_work_file, k_backup_log}) {
    EXPECT_FALSE(files.is_open(number)) << number;
  }
  EXPECT_EQ(folder_.bytes("OUT.TXT"), "kept\r\n");
}

}  // namespace
}  // namespace ulpurge::log
