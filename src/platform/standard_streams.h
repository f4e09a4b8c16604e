#pragma once
// Descriptors 0, 1 and 2 as the run finds them. A script may start the program with some of
// them closed; the first files the run opens would then take those numbers, and a message
// meant for standard error would be written into the upload log. Each closed one is opened
// on /dev/null before anything else happens, so what is written there is lost, never stored.

#include <string_view>

namespace ulpurge::platform {

// Opens every closed descriptor among 0, 1 and 2 on /dev/null (on the root folder, whose
// descriptor takes no write, when /dev/null cannot be opened). Leaves open ones alone.
void open_closed_standard_streams() noexcept;

// Hands the whole text to standard output (or error), a part at a time where the system takes
// less; false when the system refused the rest (a pipe closed, a full disk), errno saying why.
bool write_standard_output(std::string_view text) noexcept;
bool write_standard_error(std::string_view text) noexcept;

// Closes standard output at the end of an answer written there, so that a failure the system
// reports only at the close (a write that a network file system made later) is seen too: 0,
// or the system's error number.
int close_standard_output() noexcept;

// Whether standard output is a terminal, where a byte may act instead of being shown.
bool standard_output_is_terminal() noexcept;

// Whether standard output and standard error are the same terminal, so that what one leaves
// unfinished on a line the other's next line would run into.
bool standard_output_and_error_are_one_terminal() noexcept;

}  // namespace ulpurge::platform
