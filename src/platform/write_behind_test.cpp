#include "platform/write_behind.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault/fault.h"
#include "support/faults.h"

namespace ulpurge::platform {
namespace {

using namespace std::chrono_literals;
using test_support::fault_of;

constexpr auto k_deadline = 10s;

// A file that only takes writes: it keeps their bytes, says on which thread and with which
// signal mask each was made, can hold a write until the test lets it go, and can refuse one.
class WrittenFile final : public File {
 public:
  // The write of this number (from 1) takes nothing and raises 61.
  std::optional<int> refuse_write;
  // While true, a write waits (up to the deadline) until the test opens the gate.
  bool gate_closed = false;

  void open_gate() {
    std::lock_guard lock(mutex_);
    gate_closed = false;
    changed_.notify_all();
  }
  // Waits until a write has begun; false at the deadline.
  bool wait_for_a_write() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, k_deadline, [this] { return writes_begun_ > 0; });
  }

  std::string bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_begun_;
  }
  bool gate_timed_out() const {
    std::lock_guard lock(mutex_);
    return gate_timed_out_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::vector<sigset_t> masks() const {
    std::lock_guard lock(mutex_);
    return masks_;
  }

  void write(std::span<const Piece> pieces) override {
    std::unique_lock lock(mutex_);
    ++writes_begun_;
    threads_.push_back(std::this_thread::get_id());
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    masks_.push_back(mask);
    changed_.notify_all();
    if (!changed_.wait_for(lock, k_deadline, [this] { return !gate_closed; })) {
      gate_timed_out_ = true;
    }
    if (refuse_write == writes_begun_) fault::raise_fault(fault::k_fault_disk_full);
    std::size_t size = 0;
    for (const Piece& piece : pieces) {
      bytes_.append(piece.data, piece.size);
      size += piece.size;
    }
    write_sizes_.push_back(size);
  }

  // The file is on a disk: its writes are gathered into pages.
  bool disk = false;
  std::vector<std::size_t> write_sizes() const {
    std::lock_guard lock(mutex_);
    return write_sizes_;
  }
  // The bytes written when each writeback was started.
  std::vector<std::size_t> writebacks() const {
    std::lock_guard lock(mutex_);
    return writebacks_;
  }
  bool on_disk() override { return disk; }
  void start_writeback() noexcept override {
    std::lock_guard lock(mutex_);
    writebacks_.push_back(bytes_.size());
  }

  std::size_t read(std::int64_t, std::span<char>) override { return 0; }
  void truncate() override {}
  std::int64_t written() const override {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(bytes_.size());
  }
  LockResult lock() override { return LockResult::taken; }
  std::int64_t size() override { return 0; }
  FileIdentity identity() override { return {}; }
  void sync() override {}
  void append_only() override {}
  Permissions permissions() override { return {}; }
  void adopt(const Permissions&) override {}
  std::string access_list() override { return {}; }
  void apply_access_list(std::string_view) noexcept override {}
  void put_mode(std::uint32_t) noexcept override {}
  std::unique_ptr<File> duplicate() noexcept override { return nullptr; }
  void close() override {}

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string bytes_;
  int writes_begun_ = 0;
  bool gate_timed_out_ = false;
  std::vector<std::thread::id> threads_;
  std::vector<sigset_t> masks_;
  std::vector<std::size_t> write_sizes_;
  std::vector<std::size_t> writebacks_;
};

TEST(WriteBehind, TheCallerGoesOnWhileTheWriteIsMadeOnAThreadThatTakesNoSignals) {
  WrittenFile file;
  file.gate_closed = true;
  {
    WriteBehind writer(file, WritingThread::always);
    const std::string bytes = "kept line\r\n";
    const Piece piece{bytes.data(), bytes.size()};
    writer.start({&piece, 1});
    // The write is held at the gate, and the caller is back already.
    ASSERT_TRUE(file.wait_for_a_write());
    EXPECT_EQ(file.bytes(), "");
    file.open_gate();
    writer.wait();
    EXPECT_EQ(file.bytes(), bytes);
  }
  EXPECT_FALSE(file.gate_timed_out()) << "start waited for its own write";
  ASSERT_EQ(file.threads().size(), 1u);
  EXPECT_NE(file.threads()[0], std::this_thread::get_id());
  const sigset_t mask = file.masks()[0];
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGALRM}) {
    EXPECT_EQ(sigismember(&mask, sig), 1) << "signal " << sig << " reaches the writing thread";
  }
}

// Where it helps the thread waits to be asked for: until then each write is the caller's own, so
// a file written once starts no thread; once asked, the writes go behind the caller, where
// more than one processor is usable.
TEST(WriteBehind, WhereItHelpsTheThreadStartsOnlyWhenTheCallerGoesBehind) {
  WrittenFile file;
  const std::string bytes[3] = {"first\r\n", "second\r\n", "third\r\n"};
  const Piece pieces[3] = {{bytes[0].data(), bytes[0].size()},
                           {bytes[1].data(), bytes[1].size()},
                           {bytes[2].data(), bytes[2].size()}};
  {
    WriteBehind writer(file);
    writer.start({&pieces[0], 1});
    writer.start({&pieces[1], 1});
    writer.go_behind();
    writer.start({&pieces[2], 1});
    writer.wait();
  }
  EXPECT_EQ(file.bytes(), bytes[0] + bytes[1] + bytes[2]);
  const auto threads = file.threads();
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[1], std::this_thread::get_id());
  cpu_set_t usable;
  CPU_ZERO(&usable);
  ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
  EXPECT_EQ(threads[2] != std::this_thread::get_id(), CPU_COUNT(&usable) > 1);
}

// Made on a thread of their own or, where none can be had, by the caller: the writes reach the
// file in their order, and a failed one is raised before anything more is written.
class WriteBehindEither : public ::testing::TestWithParam<bool> {
 protected:
  WritingThread thread() const { return GetParam() ? WritingThread::always : WritingThread::never; }
};

// The caller fills two buffers in turn, each again as soon as the write that followed the one
// from it was handed on: a write that read its bytes after that would show in the file.
TEST_P(WriteBehindEither, EachStartFreesTheBytesOfTheWriteBeforeIt) {
  WrittenFile file;
  std::optional<WriteBehind> writer(std::in_place, file, thread());
  std::string buffers[2];
  Piece pieces[2][2];
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    std::string& buffer = buffers[i % 2];
    buffer = "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), '.');
    expected += buffer;
    pieces[i % 2][0] = {buffer.data(), 2};
    pieces[i % 2][1] = {buffer.data() + 2, buffer.size() - 2};
    writer->start(pieces[i % 2]);
  }
  writer->wait();
  EXPECT_EQ(file.bytes(), expected);
  if (GetParam()) {
    for (const std::thread::id thread : file.threads()) {
      EXPECT_NE(thread, std::this_thread::get_id());
    }
  } else {
    for (const std::thread::id thread : file.threads()) {
      EXPECT_EQ(thread, std::this_thread::get_id());
    }
  }
}

TEST_P(WriteBehindEither, AFailedWriteIsRaisedOnceAndWhatFollowsItIsNotWritten) {
  const std::string first = "first\r\n";
  const std::string second = "second\r\n";
  const std::string third = "third\r\n";
  const Piece one{first.data(), first.size()};
  const Piece two{second.data(), second.size()};
  const Piece three{third.data(), third.size()};
  {
    // Raised by the start that follows it: the pieces of that start are dropped.
    WrittenFile file;
    file.refuse_write = 1;
    std::optional<WriteBehind> writer(std::in_place, file, thread());
    if (GetParam()) {
      writer->start({&one, 1});
      EXPECT_EQ(fault_of([&] { writer->start({&two, 1}); }), fault::k_fault_disk_full);
    } else {
      EXPECT_EQ(fault_of([&] { writer->start({&one, 1}); }), fault::k_fault_disk_full);
    }
    EXPECT_EQ(file.writes(), 1);
    EXPECT_EQ(fault_of([&] { writer->wait(); }), 0) << "raised twice";
    writer->start({&three, 1});
    writer->wait();
    EXPECT_EQ(file.bytes(), third);
  }
  {
    // Raised by a wait.
    WrittenFile file;
    file.refuse_write = 2;
    std::optional<WriteBehind> writer(std::in_place, file, thread());
    writer->start({&one, 1});
    const int at_start = fault_of([&] { writer->start({&two, 1}); });
    const int at_wait = fault_of([&] { writer->wait(); });
    EXPECT_EQ(at_start + at_wait, fault::k_fault_disk_full);
    EXPECT_EQ(file.bytes(), first);
  }
  {
    // Let go with the object: a write in flight is finished first, its failure dropped.
    WrittenFile file;
    file.refuse_write = 2;
    std::optional<WriteBehind> writer(std::in_place, file, thread());
    writer->start({&one, 1});
    writer->wait();
    fault_of([&] { writer->start({&two, 1}); });
    writer.reset();
    EXPECT_EQ(file.writes(), 2);
    EXPECT_EQ(file.bytes(), first);
  }
}

// A file on a disk gets its writes in whole pages, many small pieces gathered into one, the
// end of each on a page; the rest waits for the next write, or for the write-out, after which
// the file holds every byte. The writeback is started after each write. A file in memory gets
// the pieces as they are.
TEST_P(WriteBehindEither, OnADiskTheWritesAreWholePagesWithTheWritebackStartedBehindThem) {
  for (const bool disk : {true, false}) {
    SCOPED_TRACE(disk ? "on a disk" : "in memory");
    WrittenFile file;
    file.disk = disk;
    std::string expected;
    {
      WriteBehind writer(file, thread());
      std::vector<std::string> texts;
      for (int i = 0; i < 3000; ++i) {
        texts.push_back("line " + std::to_string(i) +
                        std::string(static_cast<std::size_t>(i % 37), '.') + "\r\n");
      }
      // Pieces of every size, and one larger than the gathering.
      const std::string large(k_disk_gathering_size + 5000, 'L');
      std::vector<Piece> first;
      for (int i = 0; i < 1500; ++i) first.push_back({texts[i].data(), texts[i].size()});
      std::vector<Piece> second;
      second.push_back({large.data(), large.size()});
      for (int i = 1500; i < 3000; ++i) second.push_back({texts[i].data(), texts[i].size()});
      for (const auto* pieces : {&first, &second}) {
        for (const Piece& piece : *pieces) expected.append(piece.data, piece.size);
        writer.start(*pieces);
        writer.wait();
      }
      writer.write_out();
      EXPECT_TRUE(file.bytes() == expected)
          << file.bytes().size() << " bytes of " << expected.size();
    }
    const auto sizes = file.write_sizes();
    ASSERT_FALSE(sizes.empty());
    if (!disk) {
      EXPECT_EQ(sizes.size(), 2u);
      EXPECT_TRUE(file.writebacks().empty());
      continue;
    }
    std::size_t end = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      end += sizes[i];
      if (i + 1 < sizes.size()) {
        EXPECT_EQ(end % 4096, 0u) << "write " << i << " ends off a page";
      }
    }
    EXPECT_EQ(end, expected.size());
    EXPECT_LE(sizes.size(), expected.size() / k_disk_gathering_size + 3) << "not gathered";
    const auto writebacks = file.writebacks();
    ASSERT_EQ(writebacks.size(), sizes.size());
    EXPECT_EQ(writebacks.back(), expected.size());
  }
}

INSTANTIATE_TEST_SUITE_P(ThreadOrNone, WriteBehindEither, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnAThread" : "ByTheCaller");
                         });

}  // namespace
}  // namespace ulpurge::platform
