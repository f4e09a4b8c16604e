#pragma once
// Descriptors 0, 1 and 2 as the run finds them. A script may start the program with some of
// them closed; the first files the run opens would then take those numbers, and a message
// meant for standard error would be written into the upload log. Each closed one is opened
// on /dev/null before anything else happens, so what is written there is lost, never stored.

namespace ulpurge::platform {

// Opens every closed descriptor among 0, 1 and 2 on /dev/null (on the root folder, whose
// descriptor takes no write, when /dev/null cannot be opened). Leaves open ones alone.
void open_closed_standard_streams() noexcept;

}  // namespace ulpurge::platform
