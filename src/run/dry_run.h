#pragma once
// `ulpurge --dry-run NAME...` (or -n): the lines that a run with the rest of the command line would
// remove from the log as it stands, on standard output, one per line; nothing is changed, no
// lock is taken and the screen is left alone. What a run would meet instead of removing them
// goes to standard error. The exit status is grep's: 0 some lines, 1 none, 2 trouble.

#include <string>
#include <string_view>

#include "platform/folder.h"
#include "run/unix_options.h"

namespace ulpurge::run {

inline constexpr int k_dry_run_found = 0;
inline constexpr int k_dry_run_none = 1;
inline constexpr int k_dry_run_trouble = 2;

// How a line is written, so that no byte of the log can act on a terminal.
enum class LineForm {
  bytes,    // to a file or a pipe: the log's own bytes
  glyphs,   // to a terminal under a UTF-8 locale: each byte as the screen's glyph
  escaped,  // to a terminal under another locale: \xHH for each byte not printable ASCII
};

LineForm line_form(bool to_terminal, bool utf8_locale);

// Appends `line` in `form` and a newline.
void append_line(std::string& out, std::string_view line, LineForm form);

// Answers for the command tail of a dry run (`ulpurge -n NAME...`, name_tail's), taken by the
// run's rules: the lines in `form` on standard output, what a run would meet instead on
// standard error. Gives the exit status.
int dry_run(std::string_view command_tail, platform::Folder& folder, LineForm form,
            const StandardStreams& streams);

}  // namespace ulpurge::run
