#include "log/text_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "log/text_files_testing.h"
#include "platform/posix_folder.h"

namespace ulpurge::log {
namespace {

namespace fs = std::filesystem;
using fault::Fault;
using testing::read_file;
using testing::ScratchDirTest;
using testing::write_file;

// Block sizes that put every line end of a short case on a block boundary somewhere, and the
// real one.
constexpr std::size_t k_block_sizes[] = {1, 2, 3, 5, 8, 128, k_read_block_size};

struct ReadResult {
  std::vector<std::string> lines;
  int fault = 0;
};

// Reads a file the way the purge pass does: an end test before every read. Past the end, the
// end test must stay true and a read must give fault 62, however often it is tried.
ReadResult read_all(const std::string& bytes, std::size_t block_size) {
  write_file("IN.TXT", bytes);
  platform::PosixFolder folder;
  TextFiles files(folder, block_size);
  files.open_input("IN.TXT", k_upload_log);
  ReadResult result;
  try {
    while (!files.at_end(k_upload_log)) result.lines.emplace_back(files.read_line(k_upload_log));
  } catch (const Fault& fault) {
    result.fault = fault.number;
    return result;
  }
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

int fault_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Fault& fault) {
    return fault.number;
  }
  return 0;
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

class TextFilesTest : public ScratchDirTest {
 protected:
  platform::PosixFolder folder_;
};

struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
  int fault = 0;
};

TEST_F(TextFilesTest, ReadsEveryLineEndShapeAtEveryBlockSize) {
  using namespace std::string_literals;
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

TEST_F(TextFilesTest, CrEndingTheRealBlockTakesItsLfFromTheNextBlock) {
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

TEST_F(TextFilesTest, FaultsForNumbersNotOpenOrOpenTheOtherWay) {
  write_file("IN.TXT", "line\r\n");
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
  EXPECT_FALSE(fs::exists("OTHER.TXT"));
  // The refused opens left both files working.
  EXPECT_EQ(files.read_line(k_upload_log), "line");
  files.close_all();
}

TEST_F(TextFilesTest, OpenForInputFaults) {
  TextFiles files(folder_);
  EXPECT_EQ(fault_of([&] { files.open_input("MISSING.DEF", k_upload_log); }),
            fault::k_fault_file_not_found);
  fs::create_directory("ADIR");
  EXPECT_EQ(fault_of([&] { files.open_input("ADIR", k_upload_log); }), fault::k_fault_access_error);
  // A FIFO nobody writes to is refused at once instead of holding the run.
  ASSERT_EQ(mkfifo("AFIFO", 0644), 0);
  EXPECT_EQ(fault_of([&] { files.open_input("AFIFO", k_upload_log); }),
            fault::k_fault_access_error);
  // No refused open left the number taken.
  EXPECT_FALSE(files.is_open(k_upload_log));
  write_file("IN.TXT", "x\r\n");
  files.open_input("IN.TXT", k_upload_log);
  EXPECT_EQ(files.read_line(k_upload_log), "x");
}

TEST_F(TextFilesTest, ReadOnlyAndLowerCaseLogsOpenForInput) {
  write_file("uploadlg.def", "lower\r\n");
  write_file("UPLOADLG.BAK", "backup\r\n");
  fs::permissions("UPLOADLG.BAK", fs::perms::owner_read | fs::perms::group_read);
  TextFiles files(folder_);
  files.open_input(k_upload_log_name, k_upload_log);
  files.open_input(k_backup_log_name, k_backup_log);
  EXPECT_EQ(files.read_line(k_upload_log), "lower");
  EXPECT_EQ(files.read_line(k_backup_log), "backup");
}

TEST_F(TextFilesTest, WrittenLinesEndInCrLfAndNothingElse) {
  using namespace std::string_literals;
  write_file(std::string(k_work_file_name), "left over from an earlier run\r\n");
  TextFiles files(folder_);
  files.open_output(k_work_file_name, k_work_file);
  EXPECT_EQ(files.size(k_work_file), 0);
  files.write_line(k_work_file, "first");
  files.write_line(k_work_file, "");
  files.write_line(k_work_file, "a\0b\x1A"s);
  files.flush(k_work_file);
  EXPECT_EQ(read_file(std::string(k_work_file_name)), "first\r\n\r\na\0b\x1A\r\n"s);
  files.write_line(k_work_file, "last");
  files.close(k_work_file);
  EXPECT_FALSE(files.is_open(k_work_file));
  EXPECT_EQ(read_file(std::string(k_work_file_name)), "first\r\n\r\na\0b\x1A\r\nlast\r\n"s);
}

TEST_F(TextFilesTest, OpenForOutputUsesALowerCaseWorkFileAndCreatesUpperCase) {
  write_file("tempup.$$d", "old");
  {
    TextFiles files(folder_);
    files.open_output(k_work_file_name, k_work_file);
    files.close(k_work_file);
  }
  EXPECT_EQ(read_file("tempup.$$d"), "");
  EXPECT_FALSE(fs::exists(std::string(k_work_file_name)) &&
               !fs::equivalent(std::string(k_work_file_name), "tempup.$$d"));

  fs::remove("tempup.$$d");
  TextFiles files(folder_);
  files.open_output(k_work_file_name, k_work_file);
  files.close(k_work_file);
  EXPECT_TRUE(fs::is_regular_file(std::string(k_work_file_name)));
}

TEST_F(TextFilesTest, OpenForOutputRefusesAndLeavesEverythingUntouched) {
  const std::string work(k_work_file_name);
  struct Setup {
    const char* what;
    std::function<void()> make;
    std::function<void()> check;
  };
  const std::vector<Setup> setups = {
      {"read-only work file",
       [&] {
         write_file(work, "keep me\r\n");
         fs::permissions(work, fs::perms::owner_read | fs::perms::group_read);
       },
       [&] { EXPECT_EQ(read_file(work), "keep me\r\n"); }},
      {"directory of that name",
       [&] {
         fs::create_directory(work);
         write_file(work + "/inside", "x");
       },
       [&] { EXPECT_EQ(read_file(work + "/inside"), "x"); }},
      {"symbolic link to another file",
       [&] {
         write_file("VICTIM", "precious\r\n");
         fs::create_symlink("VICTIM", work);
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(work));
         EXPECT_EQ(read_file("VICTIM"), "precious\r\n");
       }},
      {"hard link to another file",
       [&] {
         write_file("VICTIM", "precious\r\n");
         fs::create_hard_link("VICTIM", work);
       },
       [&] {
         EXPECT_EQ(fs::hard_link_count("VICTIM"), 2u);
         EXPECT_EQ(read_file("VICTIM"), "precious\r\n");
       }},
      {"dangling symbolic link", [&] { fs::create_symlink("NOWHERE", work); },
       [&] {
         EXPECT_TRUE(fs::is_symlink(work));
         EXPECT_FALSE(fs::exists("NOWHERE"));
       }},
  };
  for (const Setup& setup : setups) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
    fs::remove("VICTIM", ignored);
    setup.make();
    TextFiles files(folder_);
    EXPECT_EQ(fault_of([&] { files.open_output(k_work_file_name, k_work_file); }),
              fault::k_fault_access_error)
        << setup.what;
    EXPECT_FALSE(files.is_open(k_work_file)) << setup.what;
    setup.check();
    fs::permissions(work, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

TEST_F(TextFilesTest, OpenForOutputRefusesAWorkFileMarkedReadOnly) {
  // The mark a DOS emulator or Samba keeps for the read-only attribute, mode bits untouched.
  const std::string work(k_work_file_name);
  write_file(work, "keep me\r\n");
  const std::string attribute = "0x21";
  if (lsetxattr(work.c_str(), "user.DOSATTRIB", attribute.data(), attribute.size(), 0) != 0) {
    ASSERT_EQ(errno, ENOTSUP);
    GTEST_SKIP() << "no extended attributes on this file system";
  }
  TextFiles files(folder_);
  EXPECT_EQ(fault_of([&] { files.open_output(k_work_file_name, k_work_file); }),
            fault::k_fault_access_error);
  EXPECT_EQ(read_file(work), "keep me\r\n");
}

TEST_F(TextFilesTest, FullFileKeepsThePrefixTheSystemTookAndNothingLater) {
  const std::string line(28, 'w');  // 30 bytes with CR LF
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &limit);
    TextFiles files(folder_);
    int status = 0;
    try {
      files.open_output(k_work_file_name, k_work_file);
      for (int i = 0; i < 5; ++i) files.write_line(k_work_file, line);
      files.flush(k_work_file);
    } catch (const Fault& fault) {
      status = fault.number;
    }
    // With room again, closing must not add what the full file refused.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
    files.write_line(k_work_file, "after");
    files.close_all();
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), fault::k_fault_disk_full);
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += line + "\r\n";
  EXPECT_EQ(read_file(std::string(k_work_file_name)), expected.substr(0, 100) + "after\r\n");
}

TEST_F(TextFilesTest, SizeLeavesTheReadingPositionAlone) {
  write_file("IN.TXT", "one\r\ntwo\r\n");
  TextFiles files(folder_, 4);
  files.open_input("IN.TXT", k_upload_log);
  EXPECT_EQ(files.read_line(k_upload_log), "one");
  EXPECT_EQ(files.size(k_upload_log), 10);
  EXPECT_EQ(files.read_line(k_upload_log), "two");
  EXPECT_TRUE(files.at_end(k_upload_log));
}

TEST_F(TextFilesTest, CloseFreesTheNumberAndClosingAFreeNumberDoesNothing) {
  write_file("IN.TXT", "one\r\n");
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
  write_file("IN.TXT", "aaaa\r\nbbbb\r\ncccc\r\n");
  TextFiles files(folder_, 6);
  files.open_input("IN.TXT", k_upload_log);
  files.open_output("OUT.TXT", k_work_file);
  for (int block = 0; block < 2; ++block) {
    ASSERT_FALSE(files.at_end(k_upload_log));
    const std::string_view data = files.unread_block(k_upload_log);
    ASSERT_EQ(data.size(), 6U);
    files.write_raw(k_work_file, data);
    files.consume(k_upload_log, data.size());
  }
  // The next block is read over the one the last run came from; then the input is closed
  // while that run still waits.
  ASSERT_FALSE(files.at_end(k_upload_log));
  files.write_raw(k_work_file, files.unread_block(k_upload_log));
  files.close(k_upload_log);
  EXPECT_EQ(read_file("OUT.TXT"), "aaaa\r\nbbbb\r\ncccc\r\n");
  files.close_all();
  EXPECT_EQ(read_file("OUT.TXT"), "aaaa\r\nbbbb\r\ncccc\r\n");
}

TEST_F(TextFilesTest, CloseAllClosesEveryFileAndHandsOverOutput) {
  write_file("IN.TXT", "x\r\n");
  write_file("BAK.TXT", "y\r\n");
  TextFiles files(folder_);
  files.open_input("IN.TXT", k_upload_log);
  files.open_input("BAK.TXT", k_backup_log);
  files.open_output("OUT.TXT", k_work_file);
  files.write_line(k_work_file, "kept");
  files.close_all();
  for (int number : {k_upload_log, k_work_file, k_backup_log}) {
    EXPECT_FALSE(files.is_open(number)) << number;
  }
  EXPECT_EQ(read_file("OUT.TXT"), "kept\r\n");
}

}  // namespace
}  // namespace ulpurge::log
