#include "platform/host_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <asm/prctl.h>
#include <cpuid.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/speaker.h"
#include "platform/write_behind.h"

namespace ulpurge::platform {
namespace {

// A path put together in place, so that a probe asks the allocator for nothing.
class Path {
 public:
  Path& add(std::string_view part) {
    const std::size_t room = sizeof bytes_ - 1 - size_;
    const std::size_t taken = part.size() < room ? part.size() : room;
    std::memcpy(bytes_ + size_, part.data(), taken);
    size_ += taken;
    bytes_[size_] = '\0';
    return *this;
  }
  const char* c_str() const { return bytes_; }
  std::string_view view() const { return {bytes_, size_}; }
  void cut_to(std::size_t size) {
    size_ = size;
    bytes_[size_] = '\0';
  }

 private:
  char bytes_[4096] = {};
  std::size_t size_ = 0;
};

// The start of a small file of the system's (a line or a few), or nothing when it cannot be
// read.
std::string_view read_start(const char* path, char* buffer, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t got = 0;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  return got > 0 ? std::string_view(buffer, static_cast<std::size_t>(got)) : std::string_view();
}

// The number at the start of `text`, after blanks; -1 when there is none.
long long leading_number(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at == text.size() || text[at] < '0' || text[at] > '9') return -1;
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
  }
  return value;
}

// The number after `key` at the start of a line of `text`; -1 when no line has it.
long long field(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == text.npos ? text.npos : end - at);
    if (line.starts_with(key)) return leading_number(line.substr(key.size()));
    if (end == text.npos) break;
    at = end + 1;
  }
  return -1;
}

// Every task of the system: the total of /proc/loadavg ("0.00 0.01 0.05 1/123 4567").
long long system_tasks(std::string_view root) {
  char buffer[256];
  const std::string_view text =
      read_start(Path().add(root).add("/proc/loadavg").c_str(), buffer, sizeof buffer);
  const std::size_t slash = text.find('/');
  return slash == text.npos ? -1 : leading_number(text.substr(slash + 1));
}

// The tasks whose real user is the process's: every process's status, read only when a limit
// on the user's processes is close enough to matter.
long long user_tasks(std::string_view root) {
  Path path;
  path.add(root).add("/proc");
  DIR* const proc = ::opendir(path.c_str());
  if (!proc) return -1;
  const std::size_t base = path.view().size();
  const long long me = ::getuid();
  long long tasks = 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    path.cut_to(base);
    path.add("/").add(entry->d_name).add("/status");
    char buffer[2048];
    const std::string_view status = read_start(path.c_str(), buffer, sizeof buffer);
    if (field(status, "Uid:") != me) continue;
    const long long threads = field(status, "Threads:");
    tasks += threads > 0 ? threads : 1;
  }
  ::closedir(proc);
  return tasks;
}

// Whether the control group of the process, or one above it, has fewer than `threads` tasks
// to spare. The pids controller sits in the unified hierarchy ("0::/path") or in a hierarchy
// of its own ("N:pids:/path").
bool control_group_full(int threads, std::string_view root) {
  char buffer[4096];
  const std::string_view groups =
      read_start(Path().add(root).add("/proc/self/cgroup").c_str(), buffer, sizeof buffer);
  for (std::size_t at = 0; at < groups.size();) {
    const std::size_t end = groups.find('\n', at);
    const std::string_view line = groups.substr(at, end == groups.npos ? groups.npos : end - at);
    at = end == groups.npos ? groups.size() : end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
    if (second == line.npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view group = line.substr(second + 1);
    Path path;
    path.add(root).add("/sys/fs/cgroup");
    if (controllers == "pids") {
      path.add("/pids");
    } else if (!controllers.empty()) {
      continue;
    }
    const std::size_t base = path.view().size();
    // The group's own limit and every one above it, up to the root, which has none.
    while (group.size() > 1) {
      path.cut_to(base);
      path.add(group);
      const std::size_t dir = path.view().size();
      char figure[64];
      path.add("/pids.max");
      const long long most = leading_number(read_start(path.c_str(), figure, sizeof figure));
      if (most >= 0) {
        path.cut_to(dir);
        path.add("/pids.current");
        const long long now = leading_number(read_start(path.c_str(), figure, sizeof figure));
        if (now >= 0 && now + threads > most) return true;
      }
      const std::size_t up = group.rfind('/');
      group = group.substr(0, up == 0 ? 1 : up);
    }
  }
  return false;
}

struct Processor {
  bool supported = true;
  bool avx2 = false;
};

#if defined(__x86_64__) || defined(__i386__)
// Whether the kernel saves the vector registers' upper halves (the AVX state) for the
// process: asked of the kernel where it answers, else of the processor.
bool kernel_keeps_avx_state() {
  constexpr unsigned long long k_avx_state = 1u << 2;
#if defined(__x86_64__) && defined(ARCH_GET_XCOMP_SUPP)
  unsigned long long features = 0;
  if (::syscall(SYS_arch_prctl, ARCH_GET_XCOMP_SUPP, &features) == 0) {
    return (features & k_avx_state) != 0;
  }
#endif
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0) return false;
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & 0x6) == 0x6;
}
#endif

// One look at the processor, for every question the program asks of it: each look is a trap
// to the hypervisor on a virtual machine.
Processor look_at_processor() {
  Processor found;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
#if defined(__i386__)
  // SSE2 is what the 32-bit build asks beyond the base; the 64-bit one always has it.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return {false, false};
  found.supported = (edx & bit_SSE2) != 0;
#endif
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2) != 0) {
    found.avx2 = kernel_keeps_avx_state();
  }
#endif
  return found;
}

const Processor& processor() {
  static const Processor found = look_at_processor();
  return found;
}

// What a thread takes of the address space besides its stack: the guard page and the
// thread's own data, at most.
constexpr std::size_t k_thread_overhead = 64 * 1024;

}  // namespace

bool kernel_has_file_layer() {
  utsname host{};
  if (uname(&host) != 0) return false;
  if (std::strcmp(host.sysname, "Linux") != 0) return false;
  // atoi stops at the first dot, so "5.15.0" gives 5.
  return std::atoi(host.release) >= 3;
}

bool processor_supported() {
  return processor().supported;
}

bool processor_has_avx2() {
  return processor().avx2;
}

bool memory_available(std::size_t bytes) {
  const std::size_t total =
      bytes + k_writer_stack_size + k_player_stack_size + k_most_threads * k_thread_overhead;
  // Mapped writable and private, the pages count against both limits and the commit limit as
  // the run's own would; never touched, they cost no memory.
  void* const block =
      ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  ::munmap(block, total);
  return true;
}

ThreadLimit thread_limit(int threads, std::string_view root, long long processes_limit) {
  const long long tasks = system_tasks(root);
  char buffer[64];
  const long long most_threads = leading_number(read_start(
      Path().add(root).add("/proc/sys/kernel/threads-max").c_str(), buffer, sizeof buffer));
  if (tasks >= 0 && most_threads >= 0 && tasks + threads > most_threads) {
    return ThreadLimit::system_threads;
  }
  // The user's own count is only taken where the whole system's would not fit under the limit.
  if (processes_limit >= 0 && (tasks < 0 || tasks + threads > processes_limit)) {
    const long long mine = user_tasks(root);
    if (mine >= 0 && mine + threads > processes_limit) return ThreadLimit::user_processes;
  }
  if (control_group_full(threads, root)) return ThreadLimit::control_group;
  return ThreadLimit::none;
}

ThreadLimit thread_limit() {
  // The system does not hold root to the limit on a user's processes.
  rlimit limit{};
  const bool limited =
      ::getuid() != 0 && ::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  return thread_limit(k_most_threads, "", limited ? static_cast<long long>(limit.rlim_cur) : -1);
}

}  // namespace ulpurge::platform
