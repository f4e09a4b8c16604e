// The three places a sysop reads about the program (README.md, the manual page and --help)
// against one table of what the program has: its options, its exit statuses, its files and the
// texts its endings show. A doc that loses one of them, or keeps one the program no longer has,
// fails here, whichever of the three it is.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "log/run_files.h"
#include "run/dry_run.h"
#include "run/fault_trap.h"
#include "run/folder_lock.h"
#include "run/reason_line.h"
#include "run/run_sequence.h"
#include "run/texts.h"
#include "run/unix_options.h"

namespace ulpurge::run {
namespace {

enum Doc : unsigned { readme = 1, manual = 2, help = 4, all = readme | manual | help };

enum class Kind {
  option,  // a whole word, never part of a longer option
  file,
  text,    // an ending's text, byte for byte (its outer blanks aside)
  status,  // a sentence, its letter case aside, with the status in the place of {}
};

struct Named {
  Kind kind;
  std::string text;
  unsigned docs;
};

// A sentence of the statuses, with the program's own number in it.
std::string status(std::string_view sentence, int number) {
  const std::size_t at = sentence.find("{}");
  return std::string(sentence.substr(0, at)) + std::to_string(number) +
         std::string(sentence.substr(at + 2));
}

// The fatal report with its fault number 7 and its place 1234 as the docs write them.
std::string numbers_as_words(const std::string& text) {
  const std::size_t number = text.find('7');
  const std::size_t place = text.find("1234");
  return text.substr(0, number) + "N" + text.substr(number + 1, place - number - 1) + "P" +
         text.substr(place + 4);
}

// What the docs must name, each in the program's own words and numbers.
std::vector<Named> the_table() {
  const auto file = [](std::string_view name) { return Named{Kind::file, std::string(name), all}; };
  const auto text = [](std::string_view shown, unsigned docs) {
    return Named{Kind::text, std::string(shown), docs};
  };
  const auto said = [](std::string sentence) {
    return Named{Kind::status, std::move(sentence), all};
  };
  return {
      {Kind::option, "-n", all},
      {Kind::option, "--dry-run", all},
      {Kind::option, "--", all},
      {Kind::option, "-h", all},
      {Kind::option, "--help", all},
      {Kind::option, "--version", all},
      file(log::k_upload_log_name),
      file(log::k_backup_log_name),
      file(log::k_work_file_name),
      said(status("exits with {} on every ending", 0)),
      said(status("a refused option exits with {}", k_status_refused)),
      said(status("by SIGINT (status {}", 128 + SIGINT)),
      said(status("{} when some lines would be removed", k_dry_run_found)),
      said(status("{} when none would", k_dry_run_none)),
      said(status("{} when there is no upload log", k_dry_run_trouble)),
      said(status("--version exit with 0, or {} when standard output does not take",
                  k_status_output_failed)),
      text(k_banner.substr(0, k_banner.find('*', 2) + 1), readme | manual),
      text(k_working, readme | manual),
      text(std::string(k_found) + "NAME", all),
      text(k_no_new_uploads, readme | manual),
      text(k_missing_log, readme | manual),
      text(k_error, readme | manual),
      text(k_usage_enter_name, manual),
      text(k_usage_like, manual),
      text(k_program_too_big, manual),
      text(k_usage.substr(0, k_usage.find('\n')), readme | help),
      // The docs write N and P for the numbers.
      text(numbers_as_words(fatal_report_text(7, 1234)), manual),
      text(nothing_found_line("NAME", log::k_backup_log_name, true), readme | manual),
      // What a run says of the lines a board logged while the log changed hands, and of what
      // a run before left in the backup log; the manual quotes them with two lines.
      text(kept_for_next_run_line(2, log::k_backup_log_name), manual),
      text(left_in_backup_line(2, log::k_backup_log_name), manual),
      text(reason_line(fault::Fault{fault::k_fault_access_error, 0,
                                    fault::Reason{fault::Act::replace,
                                                  std::string(log::k_backup_log_name),
                                                  {},
                                                  0,
                                                  fault::Refusal::edited_since_record}},
                       ""),
           manual),
      text(backup_still_written_line(log::k_backup_log_name), manual),
      // A run that waits for the folder's lock, held by another run or by another program.
      text(waiting_line(platform::LockHolder{4242, "ulpurge"}), manual),
      text(waiting_line(platform::LockHolder{4242, "flock"}), manual),
  };
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs of blanks and line ends as one blank, so that a sentence may wrap anywhere.
std::string one_blank_apart(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// README as it reads: without the Markdown marks around code and bold words.
std::string readme_text() {
  std::string text = read_file(ULPURGE_SOURCE_DIR "/README.md");
  std::erase(text, '`');
  for (std::size_t at; (at = text.find("**")) != std::string::npos;) text.erase(at, 2);
  return one_blank_apart(text);
}

// The arguments of a request line, a quoted one taken whole.
std::vector<std::string> arguments(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    std::string arg;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) arg += line[i];
      ++i;
    } else {
      for (; i < line.size() && line[i] != ' '; ++i) arg += line[i];
    }
    args.push_back(arg);
  }
  return args;
}

// The manual page as man shows it, near enough: the font requests joined as they are set (the
// alternating ones with no blank between their arguments), the layout requests dropped and the
// escapes that the page uses put back as their characters.
std::string manual_text() {
  std::istringstream page(read_file(ULPURGE_SOURCE_DIR "/man/ulpurge.1"));
  std::string text;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".")) {
      const std::size_t end = std::min(line.find(' '), line.size());
      const std::string request = line.substr(1, end - 1);
      const std::vector<std::string> args = arguments(std::string_view(line).substr(end));
      const bool alternating =
          request.size() == 2 && std::string_view("BIR").find(request[0]) != std::string_view::npos;
      if (alternating) {
        for (const std::string& arg : args) text += arg;
      } else if (request == "B" || request == "I" || request == "SH" || request == "SS") {
        for (const std::string& arg : args) text += arg + ' ';
      }
      text += ' ';
      continue;
    }
    text += line + ' ';
  }
  static const std::pair<std::string_view, std::string_view> k_escapes[] = {
      {"\\fB", ""}, {"\\fI", ""},   {"\\fR", ""},    {"\\fP", ""},   {"\\&", ""},
      {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(:u", "ü"}, {"\\(:U", "Ü"},
      {"\\ ", " "}, {"\\(em", "—"}, {"\\e", "\\"},
  };
  for (const auto& [escape, character] : k_escapes) {
    for (std::size_t at = 0; (at = text.find(escape, at)) != std::string::npos;) {
      text.replace(at, escape.size(), character);
      at += character.size();
    }
  }
  return one_blank_apart(text);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool option_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
}

// Whether `doc` names `named` as the table says it is named.
bool names(const std::string& doc, const Named& named) {
  if (named.kind == Kind::status) return lower(doc).find(lower(named.text)) != std::string::npos;
  const std::string_view wanted = named.kind == Kind::text ? trimmed(named.text) : named.text;
  for (std::size_t at = doc.find(wanted); at != std::string::npos; at = doc.find(wanted, at + 1)) {
    if (named.kind != Kind::option) return true;
    const std::size_t after = at + wanted.size();
    if ((at == 0 || !option_char(doc[at - 1])) &&
        (after == doc.size() || !option_char(doc[after]))) {
      return true;
    }
  }
  return false;
}

struct Source {
  Doc doc;
  const char* name;
  std::string text;
};

TEST(Documentation, ReadmeTheManualPageAndTheHelpNameWhatTheProgramHas) {
  const Source sources[] = {
      {readme, "README.md", readme_text()},
      {manual, "man/ulpurge.1", manual_text()},
      {help, "--help", one_blank_apart(help_text())},
  };
  for (const Named& named : the_table()) {
    for (const Source& source : sources) {
      if ((named.docs & source.doc) == 0) continue;
      EXPECT_TRUE(names(source.text, named))
          << source.name << " does not name \"" << named.text << "\"";
    }
  }
}

// The table is the program's: each option is one the command line takes, and the help lists
// no option the table lacks.
TEST(Documentation, TheOptionsOfTheTableAndOfTheHelpAreTheProgramsOwn) {
  std::vector<std::string> options;
  for (const Named& named : the_table()) {
    if (named.kind != Kind::option) continue;
    options.push_back(named.text);
    const bool alone = named.text == "-h" || named.text == "--help" || named.text == "--version";
    std::vector<const char*> argv = {"ulpurge", named.text.c_str()};
    if (!alone) argv.push_back("JOHN");
    const CommandLine line = read_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_NE(line.option, UnixOption::refused) << named.text;
  }
  // The options' lines of the help: two blanks, the options separated by commas, and their
  // meaning from column 23 on.
  std::istringstream text(help_text());
  int listed = 0;
  for (std::string line; std::getline(text, line);) {
    const bool listing = line.starts_with("  -") && line.size() > 22 && line[20] == ' ' &&
                         line[21] == ' ' && line[22] != ' ';
    if (!listing) continue;
    std::istringstream words(line);
    for (std::string word; words >> word && word.starts_with("-");) {
      if (word.ends_with(",")) word.pop_back();
      ++listed;
      EXPECT_NE(std::find(options.begin(), options.end(), word), options.end())
          << "--help lists " << word << ", which the table does not have";
    }
  }
  EXPECT_EQ(listed, static_cast<int>(options.size()));
}

// The checks find what they look for, and only that: an option inside a longer one, and a text
// with a letter changed, are not found.
TEST(Documentation, TheChecksFindAWholeOptionAndAnExactText) {
  EXPECT_TRUE(names("use -n or --dry-run", {Kind::option, "-n", all}));
  EXPECT_FALSE(names("use --version", {Kind::option, "--", all}));
  EXPECT_FALSE(names("use -name", {Kind::option, "-n", all}));
  EXPECT_TRUE(names("says No New uploads to process! then",
                    {Kind::text, " No New uploads to process! ", all}));
  EXPECT_FALSE(
      names("says No new uploads to process!", {Kind::text, " No New uploads to process! ", all}));
  EXPECT_TRUE(names("A Refused Option exits with 2.",
                    {Kind::status, "a refused option exits with 2", all}));
  EXPECT_FALSE(
      names("a refused option exits with 1", {Kind::status, "a refused option exits with 2", all}));
}

}  // namespace
}  // namespace ulpurge::run
