// Runs a command on a new pseudo-terminal of a given size and reads the terminal's side as fast
// as it can, the way a fast terminal emulator would, until the command has ended. Then prints
// one line to standard output:
//
//   seconds=S bytes=B peak_kib=K status=X tty=/dev/pts/N
//
// S the wall time from start to the last byte read, B the bytes the terminal received, K the
// peak resident memory of the command, X its exit status (128 + N for signal N), and the
// terminal's device name, by which a trace of the command can tell its terminal writes apart.
//
//   pty_bench [-s COLUMNSxROWS] COMMAND [ARGUMENT...]     (default size 80x25)
//
// The command inherits the environment, so set TERM for it. Its standard input, output and
// error are the terminal, which is also its controlling terminal.

#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int usage() {
  std::fprintf(stderr, "usage: pty_bench [-s COLUMNSxROWS] COMMAND [ARGUMENT...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-s") == 0) {
    unsigned columns = 0;
    unsigned rows = 0;
    if (std::sscanf(argv[2], "%ux%u", &columns, &rows) != 2 || columns == 0 || rows == 0 ||
        columns > 0xFFFF || rows > 0xFFFF) {
      return usage();
    }
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    first = 3;
  }
  if (first >= argc) return usage();

  const auto start = std::chrono::steady_clock::now();
  int master = -1;
  char name[256] = {};
  const pid_t child = forkpty(&master, name, nullptr, &size);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (child == 0) {
    execvp(argv[first], argv + first);
    std::perror(argv[first]);
    _exit(127);
  }

  // Once every descriptor of the terminal's side is closed, reading gives EIO on Linux (0
  // elsewhere): the command and anything it started are done with the terminal.
  std::vector<char> buffer(1 << 16);
  unsigned long long received = 0;
  for (;;) {
    const ssize_t count = read(master, buffer.data(), buffer.size());
    if (count > 0) {
      received += static_cast<unsigned long long>(count);
    } else if (count == 0 || errno == EIO) {
      break;
    } else if (errno != EINTR) {
      std::perror("read");
      return 1;
    }
  }
  int status = 0;
  rusage usage_of_child{};
  while (wait4(child, &status, 0, &usage_of_child) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 1;
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  close(master);

  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("seconds=%.4f bytes=%llu peak_kib=%ld status=%d tty=%s\n", elapsed.count(), received,
              usage_of_child.ru_maxrss, exit_status, name);
  return 0;
}
