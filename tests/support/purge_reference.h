#pragma once
// The line rules of the upload log written once more, plainly and a byte at a time, for the
// tests and the fuzz target to check the fast purge pass against: a line ends at CR (one LF
// after it going with it) or at a lone LF; a kept line that ended in a lone LF is written with
// it, every other one with CR LF; the data ends at the first ^Z.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ulpurge::test_support {

struct PassResult {
  std::string work_file;
  // The work file's length at each report: what the system held when it was shown.
  std::vector<std::int64_t> reported_at;
  int fault = 0;
  friend bool operator==(const PassResult&, const PassResult&) = default;
};

// The work file after the pass and the rotation's last line, on a log that does not grow.
PassResult reference_pass(const std::string& log, std::string_view target);

// Columns 1 to 19 of a log line: `first_19` filled up with dots.
std::string columns(std::string_view first_19);

// A log of `lines` upload lines in every shape the line rules distinguish: names like JOHN's
// around column 20, CR LF ends, and for `odd_percent` of the lines a lone CR inside, another
// line end, no line end, or a ^Z after it.
std::string random_upload_log(std::mt19937& random, std::size_t lines, int odd_percent);

}  // namespace ulpurge::test_support
