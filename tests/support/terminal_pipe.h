#pragma once
// What the display tests write to instead of a terminal: a pipe whose bytes can all be read
// back at once, and the cursor position sequence a terminal display sends.

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace ulpurge::test_support {

// A pipe standing in for the terminal; everything written so far can be read back at once.
struct Pipe {
  // `capacity`, when given, is what the pipe holds before a writer has to wait.
  explicit Pipe(std::size_t capacity = 0);
  std::string drain();

  platform::UniqueFd read_end;  // does not wait when it is empty
  platform::UniqueFd write_end;
};

// The cursor position sequence for `row`, `col`.
std::string cup(int row, int col);

}  // namespace ulpurge::test_support
