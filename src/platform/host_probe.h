#pragma once
// What the start-up checks ask of the host system before a run begins.

namespace ulpurge::platform {

// The file calls of the board's folder need openat, O_CLOEXEC and O_NOFOLLOW opens and
// fdatasync: a Linux kernel of version 3 or later.
bool kernel_has_file_layer();

// The processor has the instruction set the program was built for.
bool processor_supported();

}  // namespace ulpurge::platform
