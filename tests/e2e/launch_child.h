// The child side of an end-to-end run: the environment it gets, and everything it does between
// fork and exec.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace ulpurge::e2e {

// The test's own environment with TERM=xterm-256color, without COLORTERM, and with what
// `launch` sets or removes on top.
std::vector<std::string> make_environment(const Launch& launch);
// The strings as a null-ended array for exec; valid as long as `strings` is.
std::vector<char*> pointers(std::vector<std::string>& strings);

// Runs in the child after fork and never returns: takes the terminal (or a session without
// one), the folder, the streams, the limits and the umask `launch` asks for, then execs the
// program, as a job of a minimal shell when `job_pipe` is given (the foreground job unless
// `launch.background`), taking the shell's commands from `control` when it is not -1. Only
// async-signal-safe calls.
[[noreturn]] void exec_child(int master, int slave, int job_pipe, int control, const Launch& launch,
                             const char* board, const char* stdout_path, const char* stderr_path,
                             char** argv, char** envp);

}  // namespace ulpurge::e2e
