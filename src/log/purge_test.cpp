#include "log/purge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fault/fault.h"
#include "log/run_files.h"
#include "support/fake_folder.h"
#include "support/purge_reference.h"

namespace ulpurge::log {
namespace {

using namespace std::string_literals;
using test_support::columns;
using test_support::FakeFolder;
using test_support::PassResult;
using test_support::random_upload_log;
using test_support::reference_pass;

// A report that stops before the line it was at, as a break does.
struct StoppedAt {};

// The pass over `log` with its reports stopped before line `stop_at` (counting from 0; none
// when negative): the work file as the run's end leaves it, the fault, and how many lines
// were reported.
struct StoppedPass {
  std::string work_file;
  int fault = 0;
  std::size_t reported = 0;
};
StoppedPass stopped_pass(const std::string& log, std::string_view target, std::size_t block_size,
                         long long stop_at) {
  FakeFolder folder;
  folder.add_file(std::string(k_upload_log_name), log);
  RunFiles files(folder, block_size);
  files.open_upload_log();
  files.open_work_file();
  StoppedPass result;
  const Purge::FoundLines report = [&](std::size_t count, std::size_t& shown) {
    for (; shown < count; ++shown, ++result.reported) {
      if (static_cast<long long>(result.reported) == stop_at) throw StoppedAt{};
    }
  };
  try {
    files.purge().pass(target, report);
    // The pass returns with both files open, the log read to its end (a last line without a
    // line end held back), and the kept lines with the system.
    const std::size_t marker = log.find('\x1A');
    EXPECT_EQ(files.upload_log()->read_through(),
              static_cast<std::int64_t>(marker == log.npos ? log.size() : marker));
    EXPECT_EQ(files.work_file()->size(),
              static_cast<std::int64_t>(folder.bytes(std::string(k_work_file_name))->size()));
    // The rotation takes the held-back line once the log has stopped growing.
    files.purge().last_line(target, [&] {
      if (static_cast<long long>(result.reported) == stop_at) throw StoppedAt{};
      ++result.reported;
    });
    EXPECT_FALSE(files.upload_log()->scan_line(NameMatcher(target)));
    EXPECT_FALSE(files.upload_log()->holds_line());
  } catch (const fault::Fault& fault) {
    result.fault = fault.number;
  } catch (const StoppedAt&) {
  }
  files.close_all();
  result.work_file = *folder.bytes(std::string(k_work_file_name));
  return result;
}

// The pass's result, and what was kept before each report: what the work file holds when the
// run ends at that report, as at a break.
PassResult run_pass(const std::string& log, std::string_view target,
                    std::size_t block_size = k_read_block_size) {
  const StoppedPass whole = stopped_pass(log, target, block_size, -1);
  PassResult result;
  result.fault = whole.fault;
  result.work_file = whole.work_file;
  for (std::size_t line = 0; line < whole.reported; ++line) {
    const StoppedPass stopped = stopped_pass(log, target, block_size, static_cast<long long>(line));
    EXPECT_EQ(stopped.fault, 0) << "a fault before the report it stopped at";
    result.reported_at.push_back(static_cast<std::int64_t>(stopped.work_file.size()));
  }
  return result;
}

TEST(PurgePass, NameFieldRules) {
  const std::string pad = columns("01-02-93 FILE.ZIP");
  struct Case {
    const char* what;
    std::string target;
    std::string line;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"empty line", "JOHN", "", false},
      {"19 bytes: empty name field", "JOHN", pad, false},
      {"partial name field", "JOHN", pad + "JOH", false},
      {"exactly the name at column 20", "JOHN", pad + "JOHN", true},
      {"name at column 19", "JOHN", pad.substr(0, 18) + "JOHN rest", false},
      {"name at column 21", "JOHN", pad + " JOHN", false},
      {"JOHNSON starts with the name", "JOHN", pad + "JOHNSON", true},
      {"JOHN SMITH starts with the name", "JOHN", pad + "JOHN SMITH  more", true},
      {"letter case counts", "JOHN", pad + "John", false},
      {"lower case", "JOHN", pad + "john", false},
      {"the sysop's form", "Sysop", pad + "Sysop", true},
      {"SYSOP is not Sysop", "Sysop", pad + "SYSOP", false},
      {"trailing blanks in the target", "BOB  ", pad + "BOB  x", true},
      {"too few blanks", "BOB  ", pad + "BOB x", false},
      {"blanks cut by the line's end", "BOB  ", pad + "BOB ", false},
      {"name twice on the line", "JOHN", pad + "JOHN and JOHN again", true},
      {"code page bytes", "\x8E\x99KE", pad + "\x8E\x99KE", true},
      {"NUL, TAB and DEL in columns 1 to 19", "JOHN", "\0\t\x7F"s + pad.substr(3) + "JOHN", true},
  };
  for (const Case& c : cases) {
    const std::string log = "before\r\n" + c.line + "\r\nafter\r\n";
    const PassResult result = run_pass(log, c.target);
    EXPECT_EQ(result.fault, 0) << c.what;
    const std::string expected = c.dropped ? "before\r\nafter\r\n" : log;
    EXPECT_EQ(result.work_file, expected) << c.what;
    EXPECT_EQ(result.reported_at,
              c.dropped ? std::vector<std::int64_t>{8} : std::vector<std::int64_t>{})
        << c.what;
  }
}

TEST(PurgePass, WholeLogs) {
  const std::string john = columns("x") + "JOHN";
  const std::string other = columns("y") + "MARY";
  struct Case {
    const char* what;
    std::string log;
    std::string work_file;
    std::vector<std::int64_t> reported_at;
    int fault = 0;
  };
  const std::vector<Case> cases = {
      {"empty log", "", "", {}},
      {"every line matches", john + "\r\n" + john + "\r\n", "", {0, 0}},
      {"two matches in a row between kept lines",
       other + "\r\n" + john + "\r\n" + john + "\r\n" + other + "\r\n",
       other + "\r\n" + other + "\r\n",
       {25, 25}},
      {"no line matches: byte for byte the log",
       other + "\r\n\r\n" + other + "\r\n",
       other + "\r\n\r\n" + other + "\r\n",
       {}},
      {"last line without line end is compared and kept with CR LF",
       other + "\r\n" + john,
       other + "\r\n",
       {25}},
      {"CR alone", other + "\r" + john + "\r" + other, other + "\r\n" + other + "\r\n", {25}},
      {"LF alone ends a line and is written back",
       other + "\n" + john + "\n" + other + "\n",
       other + "\n" + other + "\n",
       {24}},
      {"LF alone, bytes that would match were they one line",
       "ab\ncd\nef\ngh\nij\nkl\nmJOHN\nop\n",
       "ab\ncd\nef\ngh\nij\nkl\nmJOHN\nop\n",
       {}},
      {"LF lines after the board's CR LF lines",
       other + "\r\n" + john + "\r\n" + john + " by a script\n" + other + " by a script\n",
       other + "\r\n" + other + " by a script\n",
       {25, 25}},
      {"last LF line without line end", "ab\ncd\n" + other, "ab\ncd\n" + other + "\r\n", {}},
      {"CR LF LF: an empty LF line",
       other + "\r\n\n" + other,
       other + "\r\n\n" + other + "\r\n",
       {}},
      {"LF CR: an LF line, then an empty CR line", "ab\n\rcd", "ab\n\r\ncd\r\n", {}},
      {"^Z mid-log: nothing after it",
       other + "\r\n" + john.substr(0, 21) +
           "\x1A"
           "HN\r\n" +
           john,
       other + "\r\n" + john.substr(0, 21) + "\r\n",
       {}},
      {"^Z cutting the name it completes",
       other + "\r\n" + john +
           "\x1A"
           "SON\r\n" +
           other,
       other + "\r\n",
       {25}},
      {"longest line kept whole",
       std::string(k_max_line, 'L') + "\r\n" + john,
       std::string(k_max_line, 'L') + "\r\n",
       {k_max_line + 2}},
      {"overlong line: what was kept before it",
       other + "\r\n" + john + "\r\n" + std::string(k_max_line + 1, 'L') + "\r\n" + other,
       other + "\r\n",
       {25},
       fault::k_fault_string_too_long},
  };
  for (const Case& c : cases) {
    for (std::size_t block_size : {std::size_t{3}, std::size_t{100}, k_read_block_size}) {
      const PassResult result = run_pass(c.log, "JOHN", block_size);
      EXPECT_EQ(result.fault, c.fault) << c.what << ", block " << block_size;
      EXPECT_EQ(result.work_file, c.work_file) << c.what << ", block " << block_size;
      EXPECT_EQ(result.reported_at, c.reported_at) << c.what << ", block " << block_size;
    }
  }
}

// A long pass gives its caller the word between lines, at least once for every block it
// reads, whether it reports lines or none; the pass's result does not change.
TEST(PurgePass, TheCallerHasTheWordAtLeastOncePerBlock) {
  const std::string john = columns("x") + "JOHN\r\n";
  const std::string mary = columns("y") + "MARY\r\n";
  std::string none_removed;
  std::string every_other;
  for (int i = 0; i < 2000; ++i) {
    none_removed += mary;
    every_other += i % 2 ? john : mary;
  }
  for (const std::string* log : {&none_removed, &every_other}) {
    for (std::size_t block_size : {std::size_t{64}, std::size_t{1000}, std::size_t{4096}}) {
      SCOPED_TRACE(::testing::Message() << log->size() << " bytes, block " << block_size);
      FakeFolder folder;
      folder.add_file(std::string(k_upload_log_name), *log);
      RunFiles files(folder, block_size);
      files.open_upload_log();
      files.open_work_file();
      std::size_t reports = 0;
      std::size_t words = 0;
      files.purge().pass(
          "JOHN", [&] { ++reports; }, [&] { ++words; });
      files.close_all();
      EXPECT_GE(words, log->size() / block_size);
      EXPECT_EQ(reports, log == &none_removed ? 0u : 1000u);
      EXPECT_EQ(*folder.bytes(std::string(k_work_file_name)),
                reference_pass(*log, "JOHN").work_file);
    }
  }
}

// A removed line costs what a kept one costs: the kept runs of a block go out together when
// the block is used up, not once per report.
TEST(PurgePass, ReportsForceNoWriteAndEachBlockIsWrittenOnce) {
  const std::string john = columns("x") + "JOHN\r\n";
  const std::string mary = columns("y") + "MARY\r\n";
  std::string log;
  for (int i = 0; i < 3000; ++i) log += i % 3 ? mary : john;
  constexpr std::size_t k_block = 16 * 1024;
  FakeFolder folder;
  folder.add_file(std::string(k_upload_log_name), log);
  RunFiles files(folder, k_block);
  files.open_upload_log();
  files.open_work_file();
  std::size_t writes_at_reports = 0;
  std::size_t reports = 0;
  const auto writes = [&] {
    std::size_t count = 0;
    for (const std::string& call : folder.calls()) count += call.starts_with("write ");
    return count;
  };
  files.purge().pass("JOHN", [&] {
    ++reports;
    writes_at_reports = std::max(writes_at_reports, writes());
  });
  files.close_all();
  EXPECT_EQ(reports, 1000u);
  // No more writes than blocks: one per block used up, and the last one at the pass's end.
  const std::size_t blocks = (log.size() + k_block - 1) / k_block;
  EXPECT_LE(writes(), blocks);
  EXPECT_LT(writes_at_reports, blocks);
  EXPECT_EQ(*folder.bytes(std::string(k_work_file_name)), reference_pass(log, "JOHN").work_file);
}

// The work file is written behind the pass: a write that the full disk cut short is met a block
// or so later, and what the pass gathered meanwhile is never written, even once there is room
// again by the end sequence's close.
TEST(PurgePass, AFullDiskMidPassLeavesThePrefixTheSystemTookAndNothingAfterIt) {
  std::mt19937 random(7);
  const std::string log = random_upload_log(random, 3000, 0);
  const std::string kept = reference_pass(log, "JOHN").work_file;
  constexpr std::size_t k_block = 1000;
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{2500}, kept.size() / 2}) {
    ASSERT_LT(capacity + 10 * k_block, kept.size());
    FakeFolder folder;
    const std::string work(k_work_file_name);
    folder.add_file(std::string(k_upload_log_name), log);
    RunFiles files(folder, k_block);
    files.open_upload_log();
    files.open_work_file();
    folder.set_capacity(work, capacity);
    int fault = 0;
    try {
      files.purge().pass("JOHN", [] {});
    } catch (const fault::Fault& raised) {
      fault = raised.number;
    }
    EXPECT_EQ(fault, fault::k_fault_disk_full) << capacity;
    EXPECT_EQ(*folder.bytes(work), kept.substr(0, capacity)) << capacity;
    folder.set_capacity(work, log.size());
    const std::size_t calls_before_the_end = folder.calls().size();
    files.close_all();
    // The end writes nothing that the full disk refused, and leaves the work file empty so
    // that the board can log again.
    const std::vector<std::string> calls = folder.calls();
    EXPECT_EQ(std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(calls_before_the_end),
                            calls.end(),
                            [](const std::string& call) { return call.starts_with("write "); }),
              0)
        << capacity;
    EXPECT_EQ(*folder.bytes(work), "") << capacity;
  }
}

// What the log the pass reads and the work file it writes behind share: the pieces of the
// write being made, the reads so far, and whether a read went into bytes that a write held.
struct HeldWrites {
  std::mutex mutex;
  std::condition_variable changed;
  std::span<const platform::Piece> in_flight;
  int reads = 0;
  bool read_over_a_write = false;
};

// Only the calls that a purge makes of its files.
class PassFile : public platform::File {
 public:
  std::size_t read(std::int64_t, std::span<char>) override { return 0; }
  void write(std::span<const platform::Piece>) override {}
  void truncate() override {}
  std::int64_t written() const override { return 0; }
  platform::LockResult lock() override { return platform::LockResult::taken; }
  std::int64_t size() override { return 0; }
  platform::FileIdentity identity() override { return {}; }
  void sync() override {}
  void append_only() override {}
  platform::Permissions permissions() override { return {}; }
  void adopt(const platform::Permissions&) override {}
  std::string access_list() override { return {}; }
  void apply_access_list(std::string_view) noexcept override {}
  void put_mode(std::uint32_t) noexcept override {}
  std::unique_ptr<platform::File> duplicate() noexcept override { return nullptr; }
  void close() override {}
};

// The log: notes every read, and whether it goes into bytes that the write in flight holds.
class WatchedLog final : public PassFile {
 public:
  WatchedLog(std::string bytes, HeldWrites& held) : bytes_(std::move(bytes)), held_(held) {}
  std::size_t read(std::int64_t offset, std::span<char> into) override {
    std::lock_guard lock(held_.mutex);
    for (const platform::Piece& piece : held_.in_flight) {
      if (piece.data < into.data() + into.size() && into.data() < piece.data + piece.size) {
        held_.read_over_a_write = true;
      }
    }
    ++held_.reads;
    held_.changed.notify_all();
    const auto from = static_cast<std::size_t>(offset);
    const std::size_t count =
        from < bytes_.size() ? std::min(into.size(), bytes_.size() - from) : 0;
    std::memcpy(into.data(), bytes_.data() + from, count);
    return count;
  }

 private:
  std::string bytes_;
  HeldWrites& held_;
};

// The work file: each write is held until the log has been read once more, so that the pass
// goes on reading while the write is in flight. A write with no read after it (the last one,
// or one whose read came before the write began) goes on after a short while: that wait
// decides nothing, it only ends the write.
class HeldWork final : public PassFile {
 public:
  explicit HeldWork(HeldWrites& held) : held_(held) {}
  void write(std::span<const platform::Piece> pieces) override {
    std::unique_lock lock(held_.mutex);
    held_.in_flight = pieces;
    const int reads_before = held_.reads;
    held_.changed.wait_for(lock, std::chrono::milliseconds(20),
                           [&] { return held_.reads > reads_before; });
    for (const platform::Piece& piece : pieces) bytes.append(piece.data, piece.size);
    held_.in_flight = {};
  }
  std::string bytes;

 private:
  HeldWrites& held_;
};

// Kept runs go out straight from the read block, behind the pass: the pass reads the next
// block while a write still takes bytes from the last one, and must never read into them.
// (This once was held by the reader calling back into the files before each read; the pass
// now hands its write on first.)
TEST(PurgePass, ABlockIsReadOverOnlyOnceTheWriteThatTakesFromItIsDone) {
  std::mt19937 random(11);
  const std::string log = random_upload_log(random, 30, 30) + std::string(200, 'L') + "\r\n" +
                          random_upload_log(random, 10, 0);
  const std::string expected = reference_pass(log, "JOHN").work_file;
  for (const std::size_t block_size : {std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
    HeldWrites held;
    HeldWork work(held);
    InputFile input(block_size);
    input.open(std::make_unique<WatchedLog>(log, held));
    Purge purge(input);
    purge.write_to(work, platform::WritingThread::always);
    purge.pass("JOHN", [] {});
    purge.last_line("JOHN", [] {});
    EXPECT_FALSE(held.read_over_a_write) << "block " << block_size;
    EXPECT_EQ(work.bytes, expected) << "block " << block_size;
  }
}

// The work file: notes the thread each write is made on.
class ThreadNotingWork final : public PassFile {
 public:
  void write(std::span<const platform::Piece> pieces) override {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
    for (const platform::Piece& piece : pieces) bytes_.append(piece.data, piece.size);
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::string bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::thread::id> threads_;
  std::string bytes_;
};

// A log of a few blocks is written by the pass itself: no thread is started. From the eighth
// block on the writes go behind the pass, where more than one processor is usable.
TEST(PurgePass, TheWritesGoBehindThePassOnlyOnceTheLogIsSeveralBlocksLong) {
  std::mt19937 random(5);
  const std::string log = random_upload_log(random, 200, 10);
  const std::string expected = reference_pass(log, "JOHN").work_file;
  struct Case {
    std::size_t block_size;
    bool behind;
  };
  for (const Case c : {Case{log.size() + 1, false}, Case{log.size() / 7 + 1, false},
                       Case{log.size() / 20, true}}) {
    SCOPED_TRACE("block " + std::to_string(c.block_size));
    HeldWrites held;
    ThreadNotingWork work;
    InputFile input(c.block_size);
    input.open(std::make_unique<WatchedLog>(log, held));
    Purge purge(input);
    purge.write_to(work);
    purge.pass("JOHN", [] {});
    purge.last_line("JOHN", [] {});
    EXPECT_EQ(work.bytes(), expected);
    const auto threads = work.threads();
    ASSERT_FALSE(threads.empty());
    EXPECT_EQ(threads.front(), std::this_thread::get_id()) << "the first write";
    const bool any_behind = std::any_of(threads.begin(), threads.end(), [](std::thread::id thread) {
      return thread != std::this_thread::get_id();
    });
    EXPECT_EQ(any_behind, c.behind && std::thread::hardware_concurrency() > 1);
  }
}

void expect_same_as_reference(const std::string& log, std::string_view target,
                              std::size_t block_size, const std::string& what) {
  const PassResult expected = reference_pass(log, target);
  const PassResult actual = run_pass(log, target, block_size);
  EXPECT_EQ(actual.fault, expected.fault) << what << ", block " << block_size;
  EXPECT_EQ(actual.reported_at, expected.reported_at) << what << ", block " << block_size;
  EXPECT_TRUE(actual.work_file == expected.work_file)
      << what << ", block " << block_size << ": work file of " << actual.work_file.size()
      << " bytes, expected " << expected.work_file.size();
}

TEST(PurgePass, AgreesWithThePlainLineRulesOnGeneratedLogs) {
  const std::vector<std::string> targets = {"JOHN", "JO", "JOHN SMITH"};
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    const std::string log = random_upload_log(random, seed % 40, seed % 3 == 0 ? 2 : 40);
    const std::string& target = targets[seed % targets.size()];
    for (std::size_t block_size :
         {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}, k_read_block_size}) {
      expect_same_as_reference(log, target, block_size, "seed " + std::to_string(seed));
    }
  }
}

TEST(PurgePass, AgreesWithThePlainLineRulesOnLogsOfManyBlocks) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    std::string log = random_upload_log(random, 12'000, seed <= 3 ? 1 : 0);
    // Lines at and just over the longest length somewhere past the first block.
    if (seed == 5) log += std::string(k_max_line, 'q') + "\r\n" + random_upload_log(random, 100, 1);
    if (seed == 6)
      log += std::string(k_max_line + 1, 'q') + "\r\n" + random_upload_log(random, 100, 1);
    for (std::size_t block_size : {std::size_t{4093}, k_read_block_size}) {
      expect_same_as_reference(log, "JOHN", block_size, "seed " + std::to_string(seed));
    }
  }
}

TEST(PurgePass, AMatchAtTheVeryEndOfABlock) {
  // The block ends right after the name field, after its CR, or after its LF, with the next
  // line kept or removed.
  for (const std::string target : {"JO", "JOHNNY ", "JOHN SMI", "JOHN SMIT", "JOHN SMITH B",
                                   "JOHN SMITH BROWN", "JOHN SMITH BROWNE"}) {
    for (const std::string& after : {columns("kept") + "BOB\r\n", columns("next") + target}) {
      const std::string first = columns("kept") + "ALICE\r\n";
      const std::string log = first + columns("match") + target + "\r\n" + after;
      const std::size_t field_end = first.size() + 19 + target.size();
      for (std::size_t block_size : {field_end, field_end + 1, field_end + 2}) {
        expect_same_as_reference(log, target, block_size,
                                 target + ", block " + std::to_string(block_size));
      }
    }
  }
}

}  // namespace
}  // namespace ulpurge::log
