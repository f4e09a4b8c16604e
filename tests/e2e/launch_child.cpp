// The child side of an end-to-end run.
#include "launch_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <map>

extern char** environ;

namespace ulpurge::e2e {
namespace {

// The terminal's foreground for a process group; the shell asks for it from wherever it is.
void give_terminal(pid_t group) {
  ::signal(SIGTTOU, SIG_IGN);
  ::tcsetpgrp(STDIN_FILENO, group);
  ::signal(SIGTTOU, SIG_DFL);
}

// The shell's commands from the harness, one byte each, answered with one byte on `job_pipe`
// once done: 'f' fg, 'b' bg, 't' the terminal back to the shell. Until the job ends.
void obey(int control, int job_pipe, pid_t job, int& status) {
  for (;;) {
    const pid_t ended = ::waitpid(job, &status, WNOHANG);
    if (ended == job) return;
    if (ended < 0 && errno != EINTR) ::_exit(126);
    pollfd command{control, POLLIN, 0};
    if (control < 0 || ::poll(&command, 1, 10) <= 0) {
      if (control < 0) ::usleep(10'000);
      continue;
    }
    char what = 0;
    if (::read(control, &what, 1) != 1) {
      control = -1;  // the harness has gone: just wait for the job
      continue;
    }
    if (what == 'f') {
      give_terminal(job);
      ::kill(-job, SIGCONT);
    } else if (what == 'b') {
      ::kill(-job, SIGCONT);
    } else if (what == 't') {
      give_terminal(::getpgrp());
    }
    if (::write(job_pipe, &what, 1) != 1) ::_exit(126);
  }
}

// A minimal shell between fork and exec: the program runs as its job in a process group of its
// own, in the foreground or the background, its process id goes to `job_pipe`, and the shell
// ends as the job ends, doing meanwhile what the harness asks on `control`.
[[noreturn]] void run_as_job(int job_pipe, int control, bool background, char** argv, char** envp) {
  const pid_t job = ::fork();
  if (job < 0) ::_exit(126);
  if (job == 0) {
    ::close(job_pipe);
    if (control >= 0) ::close(control);
    ::setpgid(0, 0);
    // Taking the terminal from the background is refused with SIGTTOU unless it is ignored.
    if (!background) give_terminal(::getpid());
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  ::setpgid(job, job);
  if (::write(job_pipe, &job, sizeof job) != sizeof job) ::_exit(126);
  int status = 0;
  obey(control, job_pipe, job, status);
  ::close(job_pipe);
  if (WIFSIGNALED(status)) {
    // Ends as the job did, without a core file of its own.
    const struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

}  // namespace

std::vector<std::string> make_environment(const Launch& launch) {
  std::map<std::string, std::string> values;
  for (char** item = environ; *item != nullptr; ++item) {
    const std::string text = *item;
    const auto equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  values["TERM"] = "xterm-256color";
  values.erase("COLORTERM");
  for (const auto& [name, value] : launch.env) {
    if (value) {
      values[name] = *value;
    } else {
      values.erase(name);
    }
  }
  std::vector<std::string> environment;
  for (const auto& [name, value] : values) environment.push_back(name + "=" + value);
  return environment;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Everything the child does between fork and exec; only async-signal-safe calls.
void exec_child(int master, int slave, int job_pipe, int control, const Launch& launch,
                const char* board, const char* stdout_path, const char* stderr_path, char** argv,
                char** envp) {
  ::close(master);
  if (launch.controlling_terminal) {
    if (::login_tty(slave) != 0) ::_exit(126);
  } else {
    ::close(slave);
    if (::setsid() < 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(126);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
    ::close(null);
  }
  if (::chdir(board) != 0) ::_exit(126);
  if (launch.stdout_to == Stream::captured) {
    const int fd = ::open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(126);
    ::close(fd);
  }
  if (launch.stderr_to == Stream::captured) {
    const int fd = ::open(stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(126);
    ::close(fd);
  }
  if (launch.file_size_limit) {
    const struct rlimit limit { *launch.file_size_limit, *launch.file_size_limit };
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (launch.data_limit) {
    const struct rlimit limit { *launch.data_limit, *launch.data_limit };
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(126);
  }
  if (launch.address_space_limit) {
    const struct rlimit limit { *launch.address_space_limit, *launch.address_space_limit };
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  // Files the child creates get the modes the test asks for, whatever the runner's umask.
  ::umask(launch.umask);
  if (launch.as_user && (::setgroups(0, nullptr) != 0 || ::setgid(launch.as_user->group) != 0 ||
                         ::setuid(launch.as_user->user) != 0)) {
    ::_exit(126);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (job_pipe >= 0) run_as_job(job_pipe, control, launch.background, argv, envp);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace ulpurge::e2e
