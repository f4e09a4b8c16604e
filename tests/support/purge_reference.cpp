/*
 * Works out byte by byte what a purge of one target leaves of a log, and makes random logs to run
 * it on. reference_pass gathers the kept lines in work_file and notes where the matching ones fell
 * out.
 */
#include "support/purge_reference.h"

#include <vector>

#include "fault/fault.h"
#include "log/input_file.h"

namespace ulpurge::test_support {

PassResult reference_pass(const std::string& log, std::string_view target) {
  PassResult result;
  std::size_t end = 0;
  while (end < log.size() && log[end] != '\x1A') ++end;
  std::size_t i = 0;
  while (i < end) {
    std::string line;
    bool lone_lf = false;
    while (i < end) {
      const char c = log[i++];
      if (c == '\r') {
        // A CR takes at most one LF with it: "A\r\r\n" is the line A and then an empty line.
        if (i < end && log[i] == '\n') ++i;
        break;
      }
      if (c == '\n') {
        lone_lf = true;
        break;
      }
      line.push_back(c);
      // A line of exactly k_max_line bytes passes; one byte more ends the pass, with the results
      // so far kept.
      if (line.size() > log::k_max_line) {
        result.fault = fault::k_fault_string_too_long;
        return result;
      }
    }
    // The target is compared as a prefix from offset 19, case included: JOHN matches JOHNSON but
    // not john, and needs a line of at least 23 bytes.
    bool match = line.size() >= 19 + target.size();
    for (std::size_t k = 0; match && k < target.size(); ++k) match = line[19 + k] == target[k];
    if (match) {
      // The offset is the work file's length so far, so two matching lines in a row give the same
      // one.
      result.reported_at.push_back(static_cast<std::int64_t>(result.work_file.size()));
      continue;
    }
    for (const char c : line) result.work_file.push_back(c);
    // Only a line ended by a lone LF keeps its ending; a CR or the end of the log becomes CR LF.
    if (!lone_lf) result.work_file.push_back('\r');
    result.work_file.push_back('\n');
  }
  return result;
}

std::string columns(std::string_view first_19) {
  std::string line(first_19);
  line.resize(19, '.');
  return line;
}

// A log of upload lines in every shape the rules distinguish.
std::string random_upload_log(std::mt19937& random, std::size_t lines, int odd_percent) {
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  // The explicit length keeps the zero byte, which would otherwise end the string.
  static const std::string k_bytes("aJOHN \0\t\n\x8E\xFF", 11);
  static const std::vector<std::string> k_names = {"JOHN", "JOH",        "JOHNSON", "john",
                                                   "JO",   "JOHN SMITH", "X"};
  static const std::vector<std::string> k_ends = {"\r\n",   "\r",   "\n",    "",
                                                  "\r\r\n", "\n\r", "\r\n\n"};
  std::string log;
  for (std::size_t n = 0; n < lines; ++n) {
    const std::size_t before = 16 + pick(7);  // the name lands at columns 17 to 23
    for (std::size_t k = 0; k < before; ++k) log += k_bytes[pick(k_bytes.size())];
    log += k_names[pick(k_names.size())];
    const std::size_t after = pick(30);
    for (std::size_t k = 0; k < after; ++k) {
      // Integer division: an odd_percent below 4 gives no stray CR here.
      log += chance(odd_percent / 4) ? '\r' : k_bytes[pick(k_bytes.size())];
    }
    log += chance(odd_percent) ? k_ends[pick(k_ends.size())] : "\r\n";
    if (chance(odd_percent / 10)) log += '\x1A';
  }
  return log;
}

}  // namespace ulpurge::test_support
