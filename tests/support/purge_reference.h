#pragma once
// The line rules of the upload log written once more, plainly and a byte at a time, for the
// tests and the fuzz target to check the fast purge pass against.

#include <cstdint>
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

PassResult reference_pass(const std::string& log, std::string_view target);

}  // namespace ulpurge::test_support
