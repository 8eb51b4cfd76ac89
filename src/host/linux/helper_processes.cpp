/*
 * Finds processes through /proc and kills a given child process. list_processes walks the numeric
 * entries of /proc, and read_process parses each one's stat line into its pid, parent, state and
 * name. living_children filters that list by parent, program name and state. end_child opens a
 * pidfd first and then checks through /proc that the process is still a living child of the
 * parent. It sends SIGKILL through the pidfd, or with kill when no pidfd was opened, then waits
 * until a deadline by polling the pidfd or, without one, by rereading /proc every 20 ms.
 */
#include "host/linux/helper_processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace host {
namespace {

constexpr std::size_t kNameLength = 15;  // what the kernel keeps of a program's name

// A single read is taken as the whole file. A longer line is cut at 1024 bytes, and a cut that
// lands before the fields parse_stat needs makes the parse fail.
bool read_stat(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  out.assign(buf, static_cast<std::size_t>(n));
  return true;
}

// "<pid> (<name>) <state> <parent> …"; the name may hold spaces and parentheses, what follows it not.
bool parse_stat(const std::string& stat, ProcessInfo& out) {
  // rfind keeps a name that holds ')' whole, and close + 4 <= size guarantees that the state at
  // close + 2 and the parent at close + 4 exist. For example, "42 (a) b) S 1" gives close 8, name
  // "a) b", state 'S' and parent 1.
  std::size_t open = stat.find('(');
  std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > stat.size()) return false;
  out.pid = static_cast<pid_t>(std::strtol(stat.c_str(), nullptr, 10));
  out.name = stat.substr(open + 1, close - open - 1);
  out.state = stat[close + 2];
  out.parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
  // A leading number that is not positive, or that strtol cannot read (giving 0), rejects the
  // line.
  return out.pid > 0;
}

// Through the system calls themselves: this C library's header declares them without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
// pidfd_send_signal with no siginfo and no flags behaves like kill, but it targets the process the
// descriptor names.
int signal_pidfd(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0u)); }

// The steady clock keeps a change of the wall clock from moving end_child's deadline.
long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool read_process(pid_t pid, ProcessInfo& out) {
  std::string stat;
  return read_stat("/proc/" + std::to_string(pid) + "/stat", stat) && parse_stat(stat, out);
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only names made entirely of digits are processes, so entries such as "self" are skipped. A
    // process that ends between readdir and the read is dropped without notice.
    if (pid <= 0 || *end != '\0') continue;
    ProcessInfo p;
    if (read_process(static_cast<pid_t>(pid), p)) out.push_back(std::move(p));
  }
  ::closedir(d);
  return out;
}

bool runs_program(const ProcessInfo& p, std::string_view program) {
  // The program is cut to the kernel's length before comparing, so "WebKitNetworkProcess" is
  // matched by the name "WebKitNetworkPr". An empty name never matches.
  return !p.name.empty() && p.name == program.substr(0, kNameLength);
}

bool has_ended(const ProcessInfo& p) { return p.state == 'Z' || p.state == 'X'; }

std::vector<pid_t> living_children(pid_t parent, std::string_view program) {
  std::vector<pid_t> out;
  for (const ProcessInfo& p : list_processes())
    if (p.parent == parent && runs_program(p, program) && !has_ended(p)) out.push_back(p.pid);
  return out;
}

EndOutcome end_child(pid_t parent, pid_t pid, std::chrono::milliseconds bound) {
  // The descriptor names this one process for good: a number used again later cannot be hit.
  int fd = open_pidfd(pid);
  // ESRCH means no such process. Any other failure to open a pidfd falls back to kill by number
  // below.
  if (fd < 0 && errno == ESRCH) return EndOutcome::Gone;
  ProcessInfo p;
  // The process counts as Gone when /proc no longer shows it, when its parent is another process,
  // or when it has already ended.
  if (!read_process(pid, p) || p.parent != parent || has_ended(p)) {
    if (fd >= 0) ::close(fd);
    return EndOutcome::Gone;
  }
  int sent = fd >= 0 ? signal_pidfd(fd, SIGKILL) : ::kill(pid, SIGKILL);
  if (sent != 0) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    // A failed signal is Gone only when the process has vanished meanwhile, and Refused otherwise,
    // for example on EPERM.
    return err == ESRCH ? EndOutcome::Gone : EndOutcome::Refused;
  }
  // A bound of zero or less skips the wait and reports StillThere even when the kill has already
  // worked.
  long deadline = now_ms() + bound.count();
  bool ended = false;
  while (!ended) {
    long left = deadline - now_ms();
    if (left <= 0) break;
    if (fd >= 0) {
      // readable once the process has ended, whether or not its parent has collected it
      pollfd pfd{fd, POLLIN, 0};
      // Each wait uses only the time left, so an EINTR wakeup loops and recomputes it, and the
      // total wait never passes the deadline.
      int rc = ::poll(&pfd, 1, static_cast<int>(left));
      if (rc > 0) ended = true;
      else if (rc < 0 && errno != EINTR) break;
    } else {
      // Without a pidfd, /proc is reread every 20 ms, and a missing entry counts as ended.
      ended = !read_process(pid, p) || has_ended(p);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (fd >= 0) ::close(fd);
  return ended ? EndOutcome::Ended : EndOutcome::StillThere;
}

}  // namespace host
