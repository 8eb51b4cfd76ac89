#include "update/relaunch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "host/linux/helper_processes.hpp"
#include "update/installer.hpp"
#include "update/version.hpp"

extern char** environ;

namespace update {

void Relaunch::set_quit(std::function<void()> quit) {
  std::lock_guard lock(mu_);
  quit_ = std::move(quit);
}

void Relaunch::set_profile(std::string dir) {
  std::lock_guard lock(mu_);
  profile_ = std::move(dir);
}

std::optional<std::string> Relaunch::profile() const {
  std::lock_guard lock(mu_);
  return profile_;
}

std::string Relaunch::request(const Handover& handover, int hold) {
  std::function<void()> quit;
  {
    std::lock_guard lock(mu_);
    if (!quit_ || !profile_) return "there is no main loop to end";
    if (auto err = write_handover(*profile_, handover); !err.empty()) return err;
    handover_ = handover;
    hold_ = hold;
    quit = quit_;
  }
  quit();
  return {};
}

std::optional<Handover> Relaunch::requested() const {
  std::lock_guard lock(mu_);
  return handover_;
}

int Relaunch::hold() const {
  std::lock_guard lock(mu_);
  return hold_;
}

bool Relaunch::quit() {
  std::function<void()> quit;
  {
    std::lock_guard lock(mu_);
    quit = quit_;
  }
  if (!quit) return false;
  quit();
  return true;
}

// ---- the record ----------------------------------------------------------------------------------

namespace {

std::string record_path(const std::string& profile) { return profile + "/" + kHandoverRecord; }

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

void sync_folder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}


}  // namespace

std::string write_handover(const std::string& profile, const Handover& h) {
  nlohmann::json j = {{"installed", h.installed}, {"staged", h.staged}, {"version", h.version}};
  std::string text = j.dump();
  std::string path = record_path(profile);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot record the update in " + profile + ": " + os_error_text(errno);
  size_t off = 0;
  int err = 0;
  while (off < text.size() && err == 0) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) off += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err != 0) {
    ::unlink(path.c_str());
    return "cannot record the update in " + profile + ": " + os_error_text(err);
  }
  sync_folder(profile);
  return {};
}

std::optional<Handover> read_handover(const std::string& profile) {
  int fd = ::open(record_path(profile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  // Only the user's own record counts, and one nobody else could have written into.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0 &&
      st.st_size < 64 * 1024) {
    text.resize(static_cast<size_t>(st.st_size));
    if (::read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) text.clear();
  }
  ::close(fd);
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Handover h;
  for (auto [key, field] : {std::pair{"installed", &h.installed}, {"staged", &h.staged}, {"version", &h.version}}) {
    if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
    *field = j[key].get<std::string>();
  }
  auto version = try_parse_version(h.version);
  // Only the installed file's own staged sibling may ever be renamed over it.
  if (!version || h.installed.empty() || h.installed[0] != '/' || !is_staged_for(h.installed, h.staged))
    return std::nullopt;
  h.version = format_version(*version);
  return h;
}

StartOutcome confirm_start(const std::string& profile, const std::string& own_exe, const std::string& running_version) {
  StartOutcome out;
  auto h = read_handover(profile);
  std::string record = record_path(profile);
  if (h && own_exe == h->staged) {
    if (::rename(h->staged.c_str(), h->installed.c_str()) != 0) {
      out.error = "cannot put the new version in place of " + h->installed + ": " + os_error_text(errno);
      return out;
    }
    sync_folder(folder_of(h->installed));
  } else if (h && h->version != running_version) {
    out.failed_version = h->version;
  }
  ::unlink(record.c_str());
  return out;
}

// ---- the watcher ---------------------------------------------------------------------------------

std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  for (const host::ProcessInfo& p : host::list_processes())
    if (p.parent == self) out.push_back(p.pid);
  return out;
}

namespace {

// Everything below runs in the forked watcher of a multi-threaded process: system calls only, no
// allocation, no locks. Its descriptor 3 holds the staged file, 4 the old program's file.
constexpr int kHoldFd = 3;
constexpr int kOldExeFd = 4;

struct WatchPlan {
  const char* installed;
  const char* staged;
  const char* lock_path;
  const pid_t* pids;
  const std::array<char, 32>* stat_paths;
  size_t npids;
  WatchTimes times;
};

long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void nap() {
  timespec ts{0, 20 * 1000 * 1000};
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

// The installed name holds the staged file the watcher started: the new version has taken over.
bool is_held_file(const char* path) {
  struct stat held {}, named {};
  return ::fstat(kHoldFd, &held) == 0 && ::stat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Whether the profile's lock became free before `deadline`.
bool lock_free_by(const char* lock_path, long deadline) {
  int lock = ::open(lock_path, O_RDWR | O_CLOEXEC);
  if (lock < 0) return true;  // no lock file: no terminal holds the profile
  bool free = false;
  for (;;) {
    free = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
    if (free || now_ms() >= deadline) break;
    nap();
  }
  ::close(lock);  // the program started next takes it
  return free;
}

// The staged file goes, unless its name no longer refers to it.
void remove_staged(const WatchPlan& plan) {
  if (is_held_file(plan.staged)) ::unlink(plan.staged);
}

[[noreturn]] void watch(const WatchPlan& plan, char* const argv[]) {
  const WatchTimes& t = plan.times;
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
  // What the new program leaves running when it ends comes to the watcher, which so knows when
  // all of it is gone.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

  long deadline = now_ms() + t.let_go_ms;
  for (size_t i = 0; i < plan.npids; ++i)
    while (!gone(plan.pids[i], plan.stat_paths[i].data()) && now_ms() < deadline) nap();
  if (!lock_free_by(plan.lock_path, deadline)) {
    // Another terminal took the profile meanwhile; it is the one running now.
    remove_staged(plan);
    ::_exit(0);
  }

  pid_t child = ::fork();
  if (child == 0) {
    ::execve(plan.staged, argv, environ);
    ::_exit(127);
  }
  bool ended = child < 0;
  bool killed = false;
  long probation_end = now_ms() + t.probation_ms;
  while (!ended) {
    int status = 0;
    for (pid_t p; (p = ::waitpid(-1, &status, WNOHANG)) > 0;)
      if (p == child) ended = true;
    if (is_held_file(plan.installed)) ::_exit(0);
    if (ended) break;
    if (!killed && now_ms() >= probation_end) {
      ::kill(child, SIGKILL);
      killed = true;
    }
    nap();
  }

  // The new version did not take over: once everything it started has ended, the installed
  // program, which is still the old one, runs again in its place.
  long settle_end = now_ms() + t.settle_ms;
  for (;;) {
    int status = 0;
    pid_t p = ::waitpid(-1, &status, WNOHANG);
    if (p < 0) break;  // nothing of it is left
    if (p == 0) {
      if (now_ms() >= settle_end) break;
      nap();
    }
  }
  if (is_held_file(plan.installed)) ::_exit(0);  // it took over just before it ended
  if (!lock_free_by(plan.lock_path, now_ms() + t.let_go_ms)) {
    remove_staged(plan);
    ::_exit(0);
  }
  remove_staged(plan);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
  ::execve(plan.installed, argv, environ);
  ::fexecve(kOldExeFd, argv, environ);
  ::_exit(127);
}

}  // namespace

std::string start_after_exit(const Handover& handover, int hold, const std::string& lock_path,
                             const std::vector<pid_t>& wait_pids, const WatchTimes& times, pid_t* watcher) {
  if (hold < 0) return "cannot start the new version: its file is not held";
  // Prepared before the fork: the watcher may not allocate.
  std::vector<std::array<char, 32>> stat_paths(wait_pids.size());
  for (size_t i = 0; i < wait_pids.size(); ++i)
    std::snprintf(stat_paths[i].data(), stat_paths[i].size(), "/proc/%d/stat", static_cast<int>(wait_pids[i]));
  WatchPlan plan{handover.installed.c_str(), handover.staged.c_str(), lock_path.c_str(), wait_pids.data(),
                 stat_paths.data(), wait_pids.size(), times};
  // The program is started under its installed name, as from the menu.
  char* argv[] = {const_cast<char*>(handover.installed.c_str()), nullptr};
  int old_exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    if (old_exe >= 0) ::close(old_exe);
    return "cannot start the new version: " + os_error_text(err);
  }
  if (pid == 0) {
    // The old program's window-system and web-engine connections must close with it: the watcher
    // keeps only the standard streams and the two files. Copies above 4 first, so that moving them
    // to 3 and 4 overwrites neither.
    int h = ::fcntl(hold, F_DUPFD_CLOEXEC, 5);
    int o = old_exe >= 0 ? ::fcntl(old_exe, F_DUPFD_CLOEXEC, 5) : -1;
    ::dup3(h, kHoldFd, O_CLOEXEC);
    if (o >= 0) ::dup3(o, kOldExeFd, O_CLOEXEC);
    else ::close(kOldExeFd);
    if (::syscall(SYS_close_range, 5u, ~0u, 0u) != 0)
      for (long fd = 5; fd < max_fd; ++fd) ::close(static_cast<int>(fd));
    watch(plan, argv);
  }
  if (old_exe >= 0) ::close(old_exe);
  if (watcher) *watcher = pid;
  return {};
}

}  // namespace update
