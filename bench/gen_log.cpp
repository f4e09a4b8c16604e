// Writes a synthetic upload log for the benchmark: one line per upload, the date, time and
// file name in columns 1 to 19, the uploader's name from column 20, then a description; CR LF
// line ends. The same arguments always give the same bytes.
//
//   gen_log [--line-bytes N] SIZE_MIB MATCH_SHARE SEED OUTPUT [TARGET]
//   gen_log [--line-bytes N] --matches COUNT MATCH_SHARE SEED OUTPUT [TARGET]
//
// With --line-bytes every line is N bytes long, its CR LF included (at least 31): the
// description is cut or padded, and the name field too when N leaves it no room.
// MATCH_SHARE (0 to 1) is the share of lines whose name field is TARGET (default JOHN SMITH).
// The first form writes whole lines until the log holds at least SIZE_MIB MiB; the second
// writes lines until exactly COUNT of them are TARGET's, so a run removes that many (it stops
// before the line that would be the next match).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: gen_log [--line-bytes N] SIZE_MIB MATCH_SHARE SEED OUTPUT [TARGET]\n"
      "       gen_log [--line-bytes N] --matches COUNT MATCH_SHARE SEED OUTPUT [TARGET]\n");
  return 2;
}

// Makes the log's lines one after another from one seeded generator.
class LineMaker {
 public:
  LineMaker(unsigned long seed, double match_share, std::string target, std::size_t line_bytes)
      : random_(seed),
        match_share_(match_share),
        target_(std::move(target)),
        line_bytes_(line_bytes) {}

  // The next line with its CR LF; `matched` tells whether its name field is the target.
  const std::string& next(bool& matched) {
    char head[32];
    std::snprintf(
        head, sizeof head, "%02u-%02u-%02u %02u:%02u %s", static_cast<unsigned>(random_() % 12 + 1),
        static_cast<unsigned>(random_() % 28 + 1), static_cast<unsigned>(random_() % 10 + 90),
        static_cast<unsigned>(random_() % 24), static_cast<unsigned>(random_() % 60), "F");
    line_ = head;
    const unsigned file_length = 3 + random_() % 5;
    for (unsigned k = 0; k < file_length; ++k) line_ += static_cast<char>('A' + random_() % 26);
    line_.resize(19, ' ');
    matched = share_(random_) < match_share_;
    line_ += matched ? target_ : k_names[random_() % k_names.size()];
    line_.resize(19 + 20, ' ');
    const unsigned word_count = 2 + random_() % 8;
    for (unsigned k = 0; k < word_count; ++k) line_ += ' ' + k_words[random_() % k_words.size()];
    if (line_bytes_ > 0) line_.resize(line_bytes_ - 2, ' ');
    line_ += "\r\n";
    return line_;
  }

 private:
  inline static const std::vector<std::string> k_names = {"MARY JONES",       "JOHN SMYTH", "BOB",
                                                          "ALICE WONDERLAND", "JOHNNY B",   "Sysop",
                                                          "KARL HEINZ",       "JOHN"};
  inline static const std::vector<std::string> k_words = {"shareware", "game",   "utility", "text",
                                                          "GIF",       "update", "patch",   "the",
                                                          "new",       "BBS",    "door",    "v2.1"};

  std::mt19937_64 random_;
  std::uniform_real_distribution<double> share_{0.0, 1.0};
  double match_share_;
  std::string target_;
  std::size_t line_bytes_;
  std::string line_;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t line_bytes = 0;
  if (argc > 2 && std::strcmp(argv[1], "--line-bytes") == 0) {
    line_bytes = std::strtoul(argv[2], nullptr, 10);
    if (line_bytes < 31) return usage();
    argc -= 2;
    argv += 2;
  }
  const bool by_matches = argc > 1 && std::strcmp(argv[1], "--matches") == 0;
  if (by_matches) {
    --argc;
    ++argv;
  }
  if (argc < 5 || argc > 6) return usage();
  const double amount = std::atof(argv[1]);
  const double match_share = std::atof(argv[2]);
  const unsigned long seed = std::strtoul(argv[3], nullptr, 10);
  const std::string target = argc == 6 ? argv[5] : "JOHN SMITH";
  if (amount <= 0 || match_share < 0 || match_share > 1) return usage();
  // Without matching lines a count could never be reached.
  if (by_matches && match_share == 0) return usage();

  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  LineMaker lines(seed, match_share, target, line_bytes);
  const auto total_bytes = static_cast<unsigned long long>(amount * 1024 * 1024);
  const auto total_matches = static_cast<unsigned long long>(amount);
  unsigned long long written = 0;
  unsigned long long matches = 0;
  while (by_matches ? true : written < total_bytes) {
    bool matched = false;
    const std::string& line = lines.next(matched);
    if (matched && by_matches && matches == total_matches) break;
    // Whole lines only, so a log by size is a little over the size asked for.
    std::fwrite(line.data(), 1, line.size(), out);
    written += line.size();
    if (matched) ++matches;
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  return 0;
}
