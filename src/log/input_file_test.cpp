#include "log/input_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "log/run_files.h"
#include "support/fake_folder.h"
#include "support/purge_reference.h"

namespace ulpurge::log {
namespace {

using fault::Fault;
using test_support::columns;
using test_support::FakeFolder;
using test_support::PassResult;
using test_support::random_upload_log;
using test_support::reference_pass;

// Block sizes that put every line end of a short case on a block boundary somewhere, and the
// real one.
constexpr std::size_t k_block_sizes[] = {1, 2, 3, 5, 8, 128, k_read_block_size};

struct ReadResult {
  std::vector<std::string> lines;
  int fault = 0;
};

// A line by the line rules, as the scanner hands it out one at a time.
struct Taken {
  std::string text;
  LineEnd end = LineEnd::cr_lf;
};

// The next line as the rotation's late lines take it: a whole line, or once the file has
// stopped growing, the line held back at its end; nothing when there is neither.
std::optional<Taken> take_line(InputFile& input) {
  const NameMatcher nobody("NOBODY");
  std::optional<ScannedLine> line = input.scan_line(nobody);
  if (!line) line = input.scan_held_line(nobody);
  if (!line) return std::nullopt;
  return Taken{std::string(line->text), line->end};
}

// Reads a file a line at a time to its end. Past the end there is still nothing, however often
// it is asked.
ReadResult read_all(const std::string& bytes, std::size_t block_size) {
  FakeFolder folder;
  folder.add_file("IN.TXT", bytes);
  InputFile input(block_size);
  input.open(folder.open_input("IN.TXT"));
  ReadResult result;
  try {
    while (const auto line = take_line(input)) result.lines.push_back(line->text);
  } catch (const Fault& fault) {
    result.fault = fault.number;
    return result;
  }
  for (int again = 0; again < 2; ++again) {
    EXPECT_FALSE(take_line(input)) << "read past the end gave a line";
    EXPECT_FALSE(input.holds_line());
  }
  return result;
}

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

struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
  int fault = 0;
};

TEST(InputFile, ReadsEveryLineEndShapeAtEveryBlockSize) {
  using namespace std::string_literals;
  const std::string longest(k_max_line, 'x');
  const std::string too_long(k_max_line + 1, 'x');
  const std::vector<LineCase> cases = {
      {"empty file", "", {}},
      {"CR alone", "ab\rcd\r", {"ab", "cd"}},
      {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"LF alone", "ab\ncd\n", {"ab", "cd"}},
      {"LF lines after CR LF lines", "ab\r\ncd\nef\n", {"ab", "cd", "ef"}},
      {"CR LF LF: an empty LF line", "ab\r\n\n\r\ncd\r\n", {"ab", "", "", "cd"}},
      {"CR LF LF at the end", "ab\r\n\n", {"ab", ""}},
      {"LF CR: an LF line, then an empty CR line", "ab\n\rcd", {"ab", "", "cd"}},
      {"LF LF", "\n\n", {"", ""}},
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
      {"LF lines that together pass the longest line",
       std::string(20'000, 'a') + "\n" + std::string(20'000, 'b') + "\n",
       {std::string(20'000, 'a'), std::string(20'000, 'b')}},
      {"LF line one byte too long", too_long + "\n", {}, fault::k_fault_string_too_long},
  };
  for (const LineCase& c : cases) {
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

// How each line ended decides how it is written back: a lone LF stays, everything else
// becomes CR LF.
TEST(InputFile, TellsHowEachLineIsWrittenBack) {
  const std::string bytes = "cr\rcrlf\r\nlf\n\nlast";
  const std::vector<LineEnd> expected = {LineEnd::cr_lf, LineEnd::cr_lf, LineEnd::lf, LineEnd::lf,
                                         LineEnd::cr_lf};
  for (std::size_t block_size : k_block_sizes) {
    FakeFolder folder;
    folder.add_file("IN.TXT", bytes);
    InputFile input(block_size);
    input.open(folder.open_input("IN.TXT"));
    std::vector<LineEnd> ends;
    while (const auto line = take_line(input)) ends.push_back(line->end);
    EXPECT_EQ(ends, expected) << "block " << block_size;
  }
}

// The physical end is the end for now: a line that it cuts is held back, and the next read
// after the file has grown goes on with it; a CR at the end takes an LF that comes first.
TEST(InputFile, ALineCutByThePhysicalEndIsHeldBackUntilTheFileGrows) {
  struct Case {
    const char* what;
    std::string first;
    std::string appended;
    std::vector<std::string> before;  // whole lines before the file grows
    std::vector<std::string> after;   // the lines after it, the held-back one last
  };
  const std::vector<Case> cases = {
      {"rest of a line", "ab\r\ncd", "ef\r\ngh", {"ab"}, {"cdef", "gh"}},
      {"LF of a CR LF pair", "ab\r", "\ncd\r\n", {"ab"}, {"cd"}},
      {"a CR whose LF does not come", "ab\r", "cd\n", {"ab"}, {"cd"}},
      {"nothing more", "ab\r\ncd", "", {"ab"}, {"cd"}},
      {"a ^Z after the held-back line",
       "ab\r\ncd",
       "e\x1A"
       "fg\r\n",
       {"ab"},
       {"cde"}},
  };
  for (const Case& c : cases) {
    for (std::size_t block_size : k_block_sizes) {
      FakeFolder folder;
      folder.add_file("IN.TXT", c.first);
      InputFile input(block_size);
      input.open(folder.open_input("IN.TXT"));
      const NameMatcher nobody("NOBODY");
      std::vector<std::string> lines;
      while (const auto line = input.scan_line(nobody)) lines.emplace_back(line->text);
      EXPECT_EQ(lines, c.before) << c.what << ", block " << block_size;
      EXPECT_EQ(input.read_through(), static_cast<std::int64_t>(c.first.size()));

      folder.append("IN.TXT", c.appended);
      lines.clear();
      // As the late lines are taken: a line at a time, the held-back one last.
      while (const auto line = take_line(input)) lines.emplace_back(line->text);
      EXPECT_EQ(lines, c.after) << c.what << ", block " << block_size;
      EXPECT_FALSE(input.scan_line(nobody)) << c.what << ", block " << block_size;
      EXPECT_FALSE(input.holds_line()) << c.what << ", block " << block_size;
    }
  }
}

// Lines of 100 bytes up to a line whose CR is the last byte of the first real read block,
// followed by `after`.
std::string cr_ending_first_block(std::vector<std::string>& lines, std::string_view after) {
  std::string bytes;
  const std::string line(98, 'r');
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

TEST(InputFile, CrEndingTheRealBlockTakesItsLfFromTheNextBlock) {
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

TEST(InputFile, SizeLeavesTheReadingPositionAlone) {
  FakeFolder folder;
  folder.add_file("IN.TXT", "one\r\ntwo\r\n");
  InputFile input(4);
  input.open(folder.open_input("IN.TXT"));
  EXPECT_EQ(take_line(input)->text, "one");
  EXPECT_EQ(input.file().size(), 10);
  EXPECT_EQ(take_line(input)->text, "two");
  EXPECT_FALSE(take_line(input));
}

// What a scan hands out, written back as the pass writes it, and the scan held to its promise
// that the bytes of a kept run stay as they were until the second read after them: the pass
// writes them behind itself meanwhile.
class Recorder {
 public:
  void kept_run(std::string_view bytes) {
    result.work_file += bytes;
    gathered_.push_back({bytes, std::string(bytes)});
  }
  void kept_line(std::string_view text, LineEnd end) {
    result.work_file += text;
    result.work_file += line_end_bytes(end);
  }
  void found(std::string_view) {
    result.reported_at.push_back(static_cast<std::int64_t>(result.work_file.size()));
  }
  void before_read() {
    check_runs_intact();
    in_flight_ = std::move(gathered_);
    gathered_.clear();
  }
  void between_blocks() {}

  void check_runs_intact() {
    for (const auto* runs : {&in_flight_, &gathered_}) {
      for (const Run& run : *runs) {
        if (run.bytes != run.copy) ++read_over;
      }
    }
  }

  PassResult result;
  int read_over = 0;  // runs read over too soon

 private:
  struct Run {
    std::string_view bytes;
    std::string copy;
  };
  std::vector<Run> gathered_;
  std::vector<Run> in_flight_;
};

// The scan, then the held-back line as the last line, as the purge pass and the preview take
// them from a log that has stopped growing.
Recorder scan_all(const std::string& bytes, std::string_view target, std::size_t block_size) {
  FakeFolder folder;
  folder.add_file("IN.TXT", bytes);
  InputFile input(block_size);
  input.open(folder.open_input("IN.TXT"));
  const NameMatcher matcher(target);
  Recorder recorder;
  try {
    input.scan(matcher, recorder);
    recorder.check_runs_intact();
    if (const auto line = input.scan_held_line(matcher)) {
      if (line->found) {
        recorder.found(line->text);
      } else {
        recorder.kept_line(line->text, line->end);
      }
    }
  } catch (const Fault& fault) {
    recorder.result.fault = fault.number;
  }
  return recorder;
}

// The scan takes every line once, by the same rules as a line at a time, whether the fast lane
// passes it over, the block holds it whole, or it spans blocks: each kept line written back
// with its line end, each found one reported where it lies.
TEST(InputFile, ScanTakesEveryLineByTheLineRulesAtEveryBlockSize) {
  using namespace std::string_literals;
  const std::string john = columns("01-02-93 FILE.ZIP") + "JOHN";
  const std::string mary = columns("01-02-93 FILE.ZIP") + "MARY";
  const std::string longest = john + std::string(k_max_line - john.size(), 'x');
  std::vector<std::pair<const char*, std::string>> cases = {
      {"empty file", ""},
      {"every line end", mary + "\r" + john + "\r\n" + mary + "\n" + john + "\n" + mary + "\r\n"},
      {"found lines in every line end", john + "\r" + john + "\r\n" + john + "\n" + john},
      {"CR LF LF, LF CR, CR CR LF", john + "\r\n\n" + mary + "\n\r" + john + "\r\r\n" + mary},
      {"no last line end, found", mary + "\r\n" + john},
      {"no last line end, kept", john + "\r\n" + mary},
      {"^Z mid-line", john + "\r\n" + mary.substr(0, 21) + "\x1A" + john + "\r\n"},
      {"^Z between CR and LF", john + "\r\x1A\n" + mary + "\r\n"},
      {"NUL and TAB are line data", "a\0b\tc\r\n"s + john + "\0\r\n"s},
      {"the longest line, found", longest + "\r\n" + mary + "\r\n"},
      {"a line one byte too long", mary + "\r\n" + longest + "x\r\n" + john + "\r\n"},
  };
  // Many lines of every shape, so that the fast lane runs and blocks cut lines everywhere.
  std::mt19937 random(11);
  for (const int odd_percent : {0, 5, 40}) {
    cases.emplace_back("random log", random_upload_log(random, 400, odd_percent));
  }
  for (const auto& [what, bytes] : cases) {
    for (const std::string_view target : {"JOHN", "JO", "MARY"}) {
      const PassResult expected = reference_pass(bytes, target);
      for (const std::size_t block_size : {1, 2, 3, 5, 8, 64, 100, 4093, 65536}) {
        SCOPED_TRACE(testing::Message()
                     << what << ", target " << target << ", block " << block_size);
        const Recorder scanned = scan_all(bytes, target, block_size);
        EXPECT_EQ(scanned.result.fault, expected.fault);
        EXPECT_EQ(scanned.result.reported_at, expected.reported_at);
        EXPECT_EQ(shown(scanned.result.work_file), shown(expected.work_file));
        EXPECT_EQ(scanned.read_over, 0);
      }
    }
  }
}

// The late lines are taken a line at a time: each whole line with how it is written back and
// whether it is found, a line that the physical end cuts held back until the file grows or is
// taken as it stands.
TEST(InputFile, ScanLineTakesOneWholeLineAtATime) {
  const std::string john = columns("01-02-93 FILE.ZIP") + "JOHN";
  const std::string mary = columns("01-02-93 FILE.ZIP") + "MARY";
  struct Line {
    std::string text;
    LineEnd end;
    bool found;
    bool operator==(const Line&) const = default;
  };
  struct Case {
    const char* what;
    std::string first;
    std::string appended;
    std::vector<Line> before;  // the whole lines before the file grows
    std::vector<Line> after;   // after it, the held-back line last
  };
  const std::vector<Case> cases = {
      {"every line end",
       john + "\r" + mary + "\r\n" + john + "\n",
       mary + "\n",
       {{john, LineEnd::cr_lf, true}, {mary, LineEnd::cr_lf, false}, {john, LineEnd::lf, true}},
       {{mary, LineEnd::lf, false}}},
      {"a line cut by the physical end",
       mary + "\r\nJ",
       "OHN\r\n",
       {{mary, LineEnd::cr_lf, false}},
       {{"JOHN", LineEnd::cr_lf, false}}},
      {"the LF of a CR LF pair comes later",
       john + "\r",
       "\n" + mary,
       {{john, LineEnd::cr_lf, true}},
       {{mary, LineEnd::cr_lf, false}}},
      {"a found line held back, taken as it stands",
       mary + "\n" + john,
       "",
       {{mary, LineEnd::lf, false}},
       {{john, LineEnd::cr_lf, true}}},
  };
  const NameMatcher matcher("JOHN");
  for (const Case& c : cases) {
    for (const std::size_t block_size : k_block_sizes) {
      SCOPED_TRACE(testing::Message() << c.what << ", block " << block_size);
      FakeFolder folder;
      folder.add_file("IN.TXT", c.first);
      InputFile input(block_size);
      input.open(folder.open_input("IN.TXT"));
      std::vector<Line> lines;
      while (const auto line = input.scan_line(matcher)) {
        lines.push_back({std::string(line->text), line->end, line->found});
      }
      EXPECT_EQ(lines, c.before);
      folder.append("IN.TXT", c.appended);
      lines.clear();
      while (const auto line = input.scan_line(matcher)) {
        lines.push_back({std::string(line->text), line->end, line->found});
      }
      EXPECT_EQ(input.holds_line(), c.after.size() > lines.size());
      if (const auto held = input.scan_held_line(matcher)) {
        lines.push_back({std::string(held->text), held->end, held->found});
      }
      EXPECT_EQ(lines, c.after);
      EXPECT_FALSE(input.holds_line());
    }
  }
}

// A sink may end the scan at a found line (a break does): the file then stands after that line,
// in the fast lane and on the line-at-a-time path alike.
TEST(InputFile, AScanEndedAtAFoundLineLeavesTheFileAfterIt) {
  const std::string john = columns("01-02-93 FILE.ZIP") + "JOHN";
  const std::string mary = columns("01-02-93 FILE.ZIP") + "MARY";
  struct Ended {};
  struct EndAtFound : Recorder {
    void found(std::string_view) { throw Ended{}; }
  };
  for (const std::string& line_end : {std::string("\r\n"), std::string("\r")}) {
    for (const std::size_t block_size : k_block_sizes) {
      SCOPED_TRACE(testing::Message() << "block " << block_size << ", CR LF " << line_end.size());
      FakeFolder folder;
      folder.add_file("IN.TXT", mary + line_end + john + line_end + mary + "2" + line_end);
      InputFile input(block_size);
      input.open(folder.open_input("IN.TXT"));
      EndAtFound sink;
      EXPECT_THROW(input.scan(NameMatcher("JOHN"), sink), Ended);
      EXPECT_EQ(take_line(input)->text, mary + "2");
    }
  }
}

// After a fault the scan says where the line it met the fault in starts, for the preview to
// say where a run would stop.
TEST(InputFile, AfterAFaultTheScanSaysWhereItsLineStarts) {
  const std::string line = columns("01-02-93 FILE.ZIP") + "MARY\r\n";
  const std::string too_long = std::string(k_max_line + 1, 'x') + "\r\n";
  for (const std::size_t block_size : k_block_sizes) {
    SCOPED_TRACE(block_size);
    FakeFolder folder;
    folder.add_file("IN.TXT", line + line + too_long + line);
    InputFile input(block_size);
    input.open(folder.open_input("IN.TXT"));
    Recorder recorder;
    EXPECT_THROW(input.scan(NameMatcher("JOHN"), recorder), Fault);
    EXPECT_EQ(input.line_start(), static_cast<std::int64_t>(2 * line.size()));
  }
}

}  // namespace
}  // namespace ulpurge::log
