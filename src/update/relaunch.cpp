#include "update/relaunch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "update/installer.hpp"

extern char** environ;

namespace update {

void Relaunch::set_quit(std::function<void()> quit) {
  std::lock_guard lock(mu_);
  quit_ = std::move(quit);
}

bool Relaunch::request(const std::string& exe) {
  std::function<void()> quit;
  {
    std::lock_guard lock(mu_);
    if (!quit_) return false;
    exe_ = exe;
    quit = quit_;
  }
  quit();
  return true;
}

std::optional<std::string> Relaunch::requested() const {
  std::lock_guard lock(mu_);
  return exe_;
}

std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  pid_t self = ::getpid();
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    // "<pid> (<name>) <state> <ppid> ..."
    long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (ppid == self) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

namespace {

// Everything below runs in the forked watcher of a multi-threaded process: system calls only, no
// allocation, no locks.

long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void nap() {
  timespec ts{0, 10 * 1000 * 1000};
  ::nanosleep(&ts, nullptr);
}

// A process that has ended, or whose remains wait only for their new parent to collect them.
bool gone(pid_t pid, const char* stat_path) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  int fd = ::open(stat_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return true;
  buf[n] = '\0';
  char* close = nullptr;
  for (char* p = buf; *p; ++p)
    if (*p == ')') close = p;
  return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

[[noreturn]] void watcher(const char* exe, const char* lock_path, int old_exe_fd, const pid_t* pids,
                          const std::array<char, 32>* stat_paths, size_t npids, int timeout_ms, long max_fd) {
  // Hold nothing of the old process: not its window-system or web-engine connections (their
  // peers must see them close), not its lock.
  if (old_exe_fd != 3) {
    ::dup2(old_exe_fd, 3);
    old_exe_fd = 3;
  }
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
    for (long fd = 4; fd < max_fd; ++fd) ::close(static_cast<int>(fd));
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);

  long deadline = now_ms() + timeout_ms;
  for (size_t i = 0; i < npids; ++i)
    while (!gone(pids[i], stat_paths[i].data()) && now_ms() < deadline) nap();
  int lock = ::open(lock_path, O_RDWR | O_CLOEXEC);
  if (lock >= 0) {
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0 && now_ms() < deadline) nap();
    ::close(lock);  // the new program takes it
  }
  char* argv_new[] = {const_cast<char*>(exe), nullptr};
  ::execve(exe, argv_new, environ);
  ::fexecve(old_exe_fd, argv_new, environ);
  ::_exit(127);
}

}  // namespace

std::string start_after_exit(const std::string& exe, const std::string& lock_path, const std::vector<pid_t>& wait_pids,
                             int timeout_ms, const std::string& fallback) {
  // Prepared before the fork: the watcher may not allocate.
  std::vector<std::array<char, 32>> stat_paths(wait_pids.size());
  for (size_t i = 0; i < wait_pids.size(); ++i)
    std::snprintf(stat_paths[i].data(), stat_paths[i].size(), "/proc/%d/stat", static_cast<int>(wait_pids[i]));
  int old_exe = ::open(fallback.c_str(), O_RDONLY);
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    if (old_exe >= 0) ::close(old_exe);
    return "cannot start the new version: " + os_error_text(err);
  }
  if (pid == 0) watcher(exe.c_str(), lock_path.c_str(), old_exe, wait_pids.data(), stat_paths.data(), wait_pids.size(),
                        timeout_ms, max_fd);
  if (old_exe >= 0) ::close(old_exe);
  return {};
}

}  // namespace update
