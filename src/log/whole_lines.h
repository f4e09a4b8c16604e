#pragma once
// The bulk of a pass over the upload log: the whole lines of a read block taken straight from
// it, the plainly kept ones passed over many at a time, each line that the target's name field
// marks handed to the caller where it lies.

#include <cstddef>
#include <string_view>

#include "log/input_file.h"
#include "log/kept_lines.h"
#include "log/line_ends.h"
#include "log/name_matcher.h"

namespace ulpurge::log {

// Where take_whole_lines stopped: the start of the first line that the line reader has to
// take, and whether that line ends at a lone CR inside the data (rather than running past its
// end or over the length limit), so that reading it reads nothing more.
struct WholeLinesStop {
  std::size_t position = 0;
  bool at_lone_cr = false;
};

// Takes the lines at the start of `data` that are whole and end as the work file writes them
// (CR LF, or a lone LF), and calls `on_match(start, end, next)` for each one whose name field
// is the target's: the offsets of its first byte, of its line end and of the byte after that.
// Stops at the first line that the line reader has to take: one that a lone CR ends, one that
// runs past the end of `data`, one over the length limit.
template <class OnMatch>
WholeLinesStop take_whole_lines(std::string_view data, const NameMatcher& matcher,
                                KeptLineSkipper skip_kept, OnMatch&& on_match) {
  LineEndFinder finder(data);
  std::size_t position = 0;
  for (;;) {
    position = skip_kept(data, position, matcher);
    const std::size_t line_end = finder.next(position);
    if (line_end == LineEndFinder::k_none || line_end - position > k_max_line) {
      return {position, false};
    }
    std::size_t next = line_end + 1;
    if (data[line_end] == '\r') {
      if (next == data.size()) return {position, false};
      if (data[next] != '\n') return {position, true};
      ++next;
    }
    if (matcher.matches(data.substr(position, line_end - position))) {
      on_match(position, line_end, next);
    }
    position = next;
  }
}

}  // namespace ulpurge::log
