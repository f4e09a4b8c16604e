// Writes a synthetic upload log for the benchmark: one line per upload, the date, time and
// file name in columns 1 to 19, the uploader's name from column 20, then a description; CR LF
// line ends. The same arguments always give the same bytes.
//
//   gen_log SIZE_MIB MATCH_SHARE SEED OUTPUT [TARGET]
//
// MATCH_SHARE (0 to 1) is the share of lines whose name field is TARGET (default JOHN SMITH).

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

int usage() {
  std::fprintf(stderr, "usage: gen_log SIZE_MIB MATCH_SHARE SEED OUTPUT [TARGET]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) return usage();
  const double size_mib = std::atof(argv[1]);
  const double match_share = std::atof(argv[2]);
  const unsigned long seed = std::strtoul(argv[3], nullptr, 10);
  const std::string target = argc == 6 ? argv[5] : "JOHN SMITH";
  if (size_mib <= 0 || match_share < 0 || match_share > 1) return usage();

  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  const auto total = static_cast<unsigned long long>(size_mib * 1024 * 1024);
  const std::vector<std::string> names = {"MARY JONES",       "JOHN SMYTH", "BOB",
                                          "ALICE WONDERLAND", "JOHNNY B",   "Sysop",
                                          "KARL HEINZ",       "JOHN"};
  const std::vector<std::string> words = {"shareware", "game", "utility", "text", "GIF",  "update",
                                          "patch",     "the",  "new",     "BBS",  "door", "v2.1"};
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  std::string line;
  unsigned long long written = 0;
  while (written < total) {
    char head[32];
    std::snprintf(
        head, sizeof head, "%02u-%02u-%02u %02u:%02u %s", static_cast<unsigned>(random() % 12 + 1),
        static_cast<unsigned>(random() % 28 + 1), static_cast<unsigned>(random() % 10 + 90),
        static_cast<unsigned>(random() % 24), static_cast<unsigned>(random() % 60), "F");
    line = head;
    const unsigned file_length = 3 + random() % 5;
    for (unsigned k = 0; k < file_length; ++k) line += static_cast<char>('A' + random() % 26);
    line.resize(19, ' ');
    line += share(random) < match_share ? target : names[random() % names.size()];
    line.resize(19 + 20, ' ');
    const unsigned word_count = 2 + random() % 8;
    for (unsigned k = 0; k < word_count; ++k) line += ' ' + words[random() % words.size()];
    line += "\r\n";
    // Whole lines only, so the log is a little over the size asked for.
    std::fwrite(line.data(), 1, line.size(), out);
    written += line.size();
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  return 0;
}
