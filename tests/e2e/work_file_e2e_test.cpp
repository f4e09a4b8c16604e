// The work file and the files around it, as a board folder that others may write meets them:
// a work file planted and held open, another user's work file in a folder with the sticky bit,
// logs that the file system keeps from any rename, and the attributes the new log carries.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "platform/unique_fd.h"
#include "support/folder_contents.h"

namespace ulpurge::e2e {
namespace {

namespace fs = std::filesystem;

const std::string k_def(k_upload_log);
const std::string k_bak(k_backup_log);
const std::string k_work(k_work_file);

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  return joined;
}

// Keeps the scratch folder of the runs made meanwhile, so that a test can look at and act on
// the files the run left (write through a descriptor it holds, take a flag off) once it has
// ended; the folder is removed when this goes, unless the caller asked to keep it anyway.
class KeptBoard {
 public:
  KeptBoard() {
    if (const char* kept = std::getenv(k_keep)) before_ = kept;
    ::setenv(k_keep, "1", 1);
  }
  ~KeptBoard() {
    if (before_) {
      ::setenv(k_keep, before_->c_str(), 1);
      return;
    }
    ::unsetenv(k_keep);
    if (board_) {
      std::error_code ignored;
      fs::remove_all(board_->parent_path(), ignored);
    }
  }
  KeptBoard(const KeptBoard&) = delete;
  KeptBoard& operator=(const KeptBoard&) = delete;

  // For Launch::prepare: notes the board's folder.
  void note(const fs::path& board) { board_ = board; }
  const fs::path& board() const { return *board_; }

 private:
  static constexpr const char* k_keep = "ULPURGE_KEEP_SCRATCH";
  std::optional<std::string> before_;
  std::optional<fs::path> board_;
};

std::string reason_lines(const Result& result) {
  return result.stderr_bytes;
}

// A work file that another user planted in a folder that anyone may write, and holds open: the
// run writes into a file of its own, so that descriptor sees none of the kept lines, and what
// is written through it after the run never reaches the new upload log.
TEST(WorkFile, APlantedWorkFileHeldOpenSeesNoKeptLineAndReachesNoLog) {
  const std::string kept = crlf_lines({log_line("MARY"), log_line("BOB")});
  const std::string log = crlf_lines({log_line("MARY"), log_line("JOHN"), log_line("BOB")});
  const std::string planted = "planted\r\n";
  KeptBoard kept_board;
  auto held = std::make_shared<platform::UniqueFd>(-1);
  Launch launch =
      in_board({"JOHN"}, {{k_def, Entry::file(log)}, {k_work, Entry::file(planted, 0666)}});
  launch.prepare = [&kept_board, held](const fs::path& board) {
    kept_board.note(board);
    fs::permissions(board, fs::perms(0777));
    held->reset(::open((board / k_work).c_str(), O_RDWR | O_CLOEXEC));
  };
  const Result result = run_program(launch);
  ASSERT_GE(held->get(), 0);
  EXPECT_TRUE(ended_cleanly(result));
  EXPECT_EQ(result.file(k_def), kept);
  EXPECT_EQ(result.file(k_bak), log);

  std::string seen(4096, '\0');
  const ssize_t got = ::pread(held->get(), seen.data(), seen.size(), 0);
  ASSERT_GE(got, 0);
  seen.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(seen, planted) << "the planted file's descriptor saw the run's writes";

  const std::string evil = log_line("EVIL") + "\r\n";
  ASSERT_EQ(::pwrite(held->get(), evil.data(), evil.size(), 0), static_cast<ssize_t>(evil.size()));
  ASSERT_EQ(::write(held->get(), evil.data(), evil.size()), static_cast<ssize_t>(evil.size()));
  EXPECT_EQ(test_support::read_file(kept_board.board() / k_def), kept)
      << "a write through the planted file's descriptor reached the upload log";
  EXPECT_EQ(test_support::read_file(kept_board.board() / k_bak), log);
}

// In a folder with the sticky bit, another user's work file cannot be removed by this run's
// user: "error!" before anything is written, with the upload log and that file as they were
// and a reason line that names the file's owner.
TEST(WorkFile, AnotherUsersWorkFileInAStickyFolderIsRefusedNamingItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant a file of another user";
  const std::string log = crlf_lines({log_line("MARY"), log_line("JOHN")});
  const std::string roots = "root's own\r\n";
  Launch launch =
      in_board({"JOHN"}, {{k_def, Entry::file(log)}, {k_work, Entry::file(roots, 0666)}});
  launch.prepare = [](const fs::path& board) {
    fs::permissions(board.parent_path(), fs::perms(0755));
    fs::permissions(board, fs::perms(01777));
  };
  launch.as_user = Launch::User{64'004, 64'004};
  const Result result = run_program(launch);
  EXPECT_TRUE(screen_shows(
      result.screen, {Row{shown_banner()}, Row{""}, Row{std::string(k_error)}, grey_empty_row()}));
  EXPECT_TRUE(ended_cleanly(result));
  EXPECT_EQ(result.file(k_def), log);
  EXPECT_EQ(result.file(k_work), roots);
  EXPECT_FALSE(result.file(k_bak));
  EXPECT_EQ(reason_lines(result),
            "ulpurge: cannot delete the work file TEMPUP.$$D: it belongs to root, and this folder "
            "lets only a file's owner delete it (its owner or root may remove it)\n");
}

// A read-only work file left behind is refused before it is opened, with the same words for
// root and for a user who is not root: the open would fail first for a user, and say less.
TEST(WorkFile, AReadOnlyWorkFileGetsTheSameWordsForRootAndForAUser) {
  const std::string log = crlf_lines({log_line("MARY"), log_line("JOHN")});
  const std::string left = "left behind\r\n";
  std::vector<std::optional<Launch::User>> users{std::nullopt};
  if (::geteuid() == 0) users.push_back(Launch::User{64'005, 64'005});
  for (const auto& user : users) {
    SCOPED_TRACE(user ? "as a user" : "as the test's own user");
    Launch launch =
        in_board({"JOHN"}, {{k_def, Entry::file(log)}, {k_work, Entry::file(left, 0444)}});
    launch.as_user = user;
    if (user) {
      launch.prepare = [user](const fs::path& board) {
        fs::permissions(board.parent_path(), fs::perms(0755));
        ASSERT_EQ(::chown(board.c_str(), user->user, user->group), 0);
        ASSERT_EQ(::chown((board / k_work).c_str(), user->user, user->group), 0);
      };
    }
    const Result result = run_program(launch);
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(result.file(k_work), left);
    EXPECT_EQ(result.file(k_def), log);
    EXPECT_EQ(reason_lines(result),
              "ulpurge: cannot open the work file TEMPUP.$$D: it is read-only (remove it and run "
              "again)\n");
  }
}

// Sets inode flags on a file of the board and takes them off again before the board goes.
class InodeFlags {
 public:
  // False when the flags cannot be set here: not root, or a file system without them.
  static bool set(const fs::path& path, int flags) { return change(path, flags, true); }
  static void clear(const fs::path& path, int flags) { change(path, flags, false); }

 private:
  static bool change(const fs::path& path, int flags, bool on) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    int had = 0;
    if (fd.get() < 0 || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &had) != 0) return false;
    had = on ? had | flags : had & ~flags;
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &had) == 0;
  }
};

// A log or a backup that the file system keeps from any rename or removal (chattr +i, +a) is
// found before the previous backup is replaced: "error!", both logs as they were, and a reason
// line that says what the file is and how to undo it.
TEST(WorkFile, AnImmutableOrAppendOnlyLogOrBackupIsFoundBeforeTheBackupIsReplaced) {
  const std::string log = crlf_lines({log_line("MARY"), log_line("JOHN")});
  const std::string previous = crlf_lines({log_line("OLD")});
  struct Case {
    const char* label;
    std::string file;
    int flag;
    std::string why;
  };
  const std::string immutable =
      "it is immutable (chattr +i): nobody may rename, replace or delete it";
  const std::string append_only =
      "it is append-only (chattr +a): nobody may rename, replace or delete it";
  const Case cases[] = {
      {"an immutable log", k_def, FS_IMMUTABLE_FL,
       "ulpurge: cannot rotate the upload log UPLOADLG.DEF: " + immutable +
           " (chattr -i UPLOADLG.DEF)\n"},
      {"an append-only log", k_def, FS_APPEND_FL,
       "ulpurge: cannot rotate the upload log UPLOADLG.DEF: " + append_only +
           " (chattr -a UPLOADLG.DEF)\n"},
      {"an immutable backup", k_bak, FS_IMMUTABLE_FL,
       "ulpurge: cannot replace the backup log UPLOADLG.BAK: " + immutable +
           " (chattr -i UPLOADLG.BAK)\n"},
      {"an append-only backup", k_bak, FS_APPEND_FL,
       "ulpurge: cannot replace the backup log UPLOADLG.BAK: " + append_only +
           " (chattr -a UPLOADLG.BAK)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KeptBoard kept_board;
    bool flagged = false;
    Launch launch = in_board({"JOHN"}, {{k_def, Entry::file(log)}, {k_bak, Entry::file(previous)}});
    launch.prepare = [&](const fs::path& board) {
      kept_board.note(board);
      flagged = InodeFlags::set(board / c.file, c.flag);
    };
    const Result result = run_program(launch);
    InodeFlags::clear(kept_board.board() / c.file, c.flag);
    if (!flagged) {
      GTEST_SKIP() << "cannot set inode flags on " << kept_board.board()
                   << " (needs root and a file system that keeps them)";
    }
    EXPECT_TRUE(screen_shows(result.screen, {Row{shown_banner()}, Row{""}, Row{"WORKING"},
                                             Row{std::string(k_found) + "JOHN"},
                                             Row{std::string(k_error)}, grey_empty_row()}));
    EXPECT_TRUE(ended_cleanly(result));
    EXPECT_EQ(result.file(k_def), log);
    EXPECT_EQ(result.file(k_bak), previous) << "the previous backup was replaced";
    EXPECT_EQ(reason_lines(result), c.why);
  }
}

// The value of a file's extended attribute, or nothing when it has none of that name.
std::optional<std::string> attribute(const fs::path& path, const char* name) {
  std::string value(256, '\0');
  const ssize_t got = ::lgetxattr(path.c_str(), name, value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(got));
  return value;
}

// The new log carries the old log's user attributes, its DOS attributes among them, as it
// carries its mode and its access list; the program's own attributes stay with the old log.
TEST(WorkFile, TheNewLogCarriesTheOldLogsUserAttributesButTheProgramsOwn) {
  const std::string log = crlf_lines({log_line("MARY"), log_line("JOHN")});
  KeptBoard kept_board;
  bool attributed = false;
  Launch launch = in_board({"JOHN"}, {{k_def, Entry::file(log)}});
  launch.prepare = [&](const fs::path& board) {
    kept_board.note(board);
    const auto set = [&](const char* name, std::string_view value) {
      return ::setxattr((board / k_def).c_str(), name, value.data(), value.size(), 0) == 0;
    };
    attributed =
        set("user.DOSATTRIB", "0x20") && set("user.board", "seen") && set("user.ulpurge.mark", "1");
  };
  const Result result = run_program(launch);
  if (!attributed) GTEST_SKIP() << "no user extended attributes on " << kept_board.board();
  EXPECT_TRUE(ended_cleanly(result));
  EXPECT_EQ(result.file(k_def), crlf_lines({log_line("MARY")}));
  const fs::path new_log = kept_board.board() / k_def;
  const fs::path old_log = kept_board.board() / k_bak;
  EXPECT_EQ(attribute(new_log, "user.DOSATTRIB"), "0x20");
  EXPECT_EQ(attribute(new_log, "user.board"), "seen");
  EXPECT_EQ(attribute(new_log, "user.ulpurge.mark"), std::nullopt);
  EXPECT_EQ(attribute(old_log, "user.ulpurge.mark"), "1");
}

}  // namespace
}  // namespace ulpurge::e2e
