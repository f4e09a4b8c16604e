#include "run/unix_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ulpurge::run {
namespace {

TEST(UnixOptions, OnlyALoneExactArgumentIsAQuestion) {
  struct Case {
    std::vector<const char*> args;  // after the program's name
    UnixOption option;
  };
  const Case cases[] = {
      {{"--help"}, UnixOption::help},
      {{"--version"}, UnixOption::version},
      {{}, UnixOption::none},
      {{"--HELP"}, UnixOption::none},
      {{"--helper"}, UnixOption::none},
      {{" --help"}, UnixOption::none},
      {{"--help "}, UnixOption::none},
      {{"-h"}, UnixOption::help},
      {{"-H"}, UnixOption::none},
      {{"-h", "john"}, UnixOption::none},
      {{"--dry-run"}, UnixOption::dry_run},
      {{"--dry-run", "john", "smith"}, UnixOption::dry_run},
      {{"--dry-run", "--help"}, UnixOption::dry_run},
      {{"john", "--dry-run"}, UnixOption::none},
      {{"--DRY-RUN", "john"}, UnixOption::none},
      {{"--dry-run=john"}, UnixOption::none},
      {{" --dry-run", "john"}, UnixOption::none},
      {{"--help", ""}, UnixOption::none},
      {{"--version", "--help"}, UnixOption::none},
      {{"john", "--help"}, UnixOption::none},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"ulpurge"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* arg : c.args) shown += std::string("[") + arg + "]";
    EXPECT_EQ(unix_option(static_cast<int>(argv.size()), argv.data()), c.option) << shown;
  }
}

TEST(UnixOptions, TheHelpNamesTheSynopsisTheFilesAndTheManual) {
  const std::string help(unix_option_text(UnixOption::help));
  EXPECT_EQ(help.rfind("Usage: ulpurge NAME\n", 0), 0u) << help;
  for (const char* part :
       {"UPLOADLG.DEF", "UPLOADLG.BAK", "TEMPUP.$$D", "man ulpurge", "ulpurge --dry-run NAME\n",
        "Every purge replaces the backup log", "-h, --help", "--version"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(help.back(), '\n');
  EXPECT_EQ(unix_option_text(UnixOption::version), "ulpurge 3.0\n");
  EXPECT_EQ(unix_option_text(UnixOption::none), "");
  EXPECT_EQ(unix_option_text(UnixOption::dry_run), "");
  // Every line fits an 80-column terminal.
  for (std::size_t start = 0, end; start < help.size(); start = end + 1) {
    end = help.find('\n', start);
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
}

}  // namespace
}  // namespace ulpurge::run
