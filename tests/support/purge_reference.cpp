#include "support/purge_reference.h"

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
    while (i < end) {
      const char c = log[i++];
      if (c == '\r') {
        if (i < end && log[i] == '\n') ++i;
        break;
      }
      line += c;
      if (line.size() > log::k_max_line) {
        result.fault = fault::k_fault_string_too_long;
        return result;
      }
    }
    bool match = line.size() >= 19 + target.size();
    for (std::size_t k = 0; match && k < target.size(); ++k) match = line[19 + k] == target[k];
    if (match) {
      result.reported_at.push_back(static_cast<std::int64_t>(result.work_file.size()));
    } else {
      result.work_file += line + "\r\n";
    }
  }
  return result;
}

}  // namespace ulpurge::test_support
