#include "host/linux/supervisor.hpp"

#include <sys/uio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include <sys/mman.h>
#include <sys/statvfs.h>

#include "host/linux/helper_processes.hpp"
#include "host/core/page_start.hpp"
#include "host/linux/start_guard.hpp"
#include "host/core/supervision.hpp"

extern char** environ;

namespace host {
namespace {

// What the window process tells the supervisor: one record each, a kind and a process id.
struct Report {
  char kind;
  pid_t pid;
};
constexpr char kPageEnded = 'E';
constexpr char kLetGo = 'L';
constexpr char kKeep = 'K';

void send_report(int fd, char kind, pid_t pid = 0) {
  if (fd < 0) return;
  Report r{kind, pid};
  ::send(fd, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT);
}

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kKillWaitMs = 5000;  // for what was killed to be gone

// ---- the start record ------------------------------------------------------------------------
//
// The first message on a started process's socket, sent before it is started: a magic number and
// format, then its start. The same program file reads it, so the layout is the machine's own.
constexpr int kStartFd = 3;
constexpr std::uint32_t kStartMagic = 0x4d565354;  // "MVST"
constexpr std::uint32_t kStartFormat = 1;  // tests/e2e/launcher/launcher.c makes up records of it
constexpr std::size_t kMaxRecord = 64 * 1024;

struct RecordWriter {
  std::string bytes;
  template <typename T>
  void put(T v) {
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void put_text(const std::string& t) {
    put(static_cast<std::uint32_t>(t.size()));
    bytes += t;
  }
};

struct RecordReader {
  const char* at;
  std::size_t left;
  bool ok = true;
  template <typename T>
  T take() {
    T v{};
    if (left < sizeof v) {
      ok = false;
      return v;
    }
    std::memcpy(&v, at, sizeof v);
    at += sizeof v;
    left -= sizeof v;
    return v;
  }
  std::string take_text() {
    auto n = take<std::uint32_t>();
    if (!ok || n > left) {
      ok = false;
      return {};
    }
    std::string t(at, n);
    at += n;
    left -= n;
    return t;
  }
};

std::string encode_start(const ProcessStart& start, const std::string& name) {
  RecordWriter w;
  w.put(kStartMagic);
  w.put(kStartFormat);
  w.put(static_cast<std::uint8_t>(start.kind));
  w.put(static_cast<std::uint8_t>(start.restarted));
  PageRecovery::State ends = start.recovery.state();
  w.put(static_cast<std::uint8_t>(ends.gave_up));
  w.put(static_cast<std::uint32_t>(ends.ends.size()));
  for (auto t : ends.ends) w.put(static_cast<std::int64_t>(t.time_since_epoch().count()));
  w.put_text(name);
  w.put_text(start.text);
  w.put(static_cast<std::uint8_t>(start.error));
  w.put_text(start.profile);
  w.put_text(start.program_path);
  return w.bytes;
}

bool decode_start(const char* bytes, std::size_t size, ProcessStart& start, std::string& name) {
  RecordReader r{bytes, size};
  if (r.take<std::uint32_t>() != kStartMagic || r.take<std::uint32_t>() != kStartFormat) return false;
  auto kind = r.take<std::uint8_t>();
  if (kind != static_cast<std::uint8_t>(ProcessStart::Kind::Window) &&
      kind != static_cast<std::uint8_t>(ProcessStart::Kind::Message) &&
      kind != static_cast<std::uint8_t>(ProcessStart::Kind::Supervisor))
    return false;
  start.kind = static_cast<ProcessStart::Kind>(kind);
  start.restarted = r.take<std::uint8_t>() != 0;
  PageRecovery::State ends;
  ends.gave_up = r.take<std::uint8_t>() != 0;
  auto count = r.take<std::uint32_t>();
  for (std::uint32_t i = 0; r.ok && i < count && i < 1024; ++i)
    ends.ends.emplace_back(std::chrono::steady_clock::duration(r.take<std::int64_t>()));
  start.recovery.restore(ends);
  name = r.take_text();
  start.text = r.take_text();
  start.error = r.take<std::uint8_t>() != 0;
  start.profile = r.take_text();
  start.program_path = r.take_text();
  return r.ok;
}

// The descriptor that goes with a start: the profile's lock for a window process, the program
// file for the supervisor.
int descriptor_of(const ProcessStart& start) {
  if (start.kind == ProcessStart::Kind::Window) return start.lock.fd;
  if (start.kind == ProcessStart::Kind::Supervisor) return start.program_fd;
  return -1;
}

// Sends the start, with its descriptor.
bool send_start(int fd, const ProcessStart& start, const std::string& name) {
  std::string bytes = encode_start(start, name);
  iovec iov{bytes.data(), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  int passed = descriptor_of(start);
  if (passed >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
  }
  return ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
}

// Takes the start waiting on `fd`, if its first message is one; anything else is left unread.
std::optional<ProcessStart> receive_start(int fd) {
  std::uint32_t head[2] = {};
  ssize_t n = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  if (n != static_cast<ssize_t>(sizeof head) || head[0] != kStartMagic || head[1] != kStartFormat) return std::nullopt;
  std::vector<char> bytes(kMaxRecord);
  iovec iov{bytes.data(), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n <= 0) return std::nullopt;
  ProcessStart start;
  int passed = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&passed, CMSG_DATA(c), sizeof(int));
  std::string name;
  if ((msg.msg_flags & MSG_TRUNC) || !decode_start(bytes.data(), static_cast<std::size_t>(n), start, name)) {
    if (passed >= 0) ::close(passed);
    return std::nullopt;
  }
  if (start.kind == ProcessStart::Kind::Window) start.lock.fd = passed;
  else if (start.kind == ProcessStart::Kind::Supervisor) start.program_fd = passed;
  else if (passed >= 0) ::close(passed);
  start.link = SupervisorLink(fd);
  // Started from its file by descriptor, the process is named after that descriptor: it takes
  // the supervisor's name, so that it shows as the terminal it is.
  if (!name.empty()) ::prctl(PR_SET_NAME, name.substr(0, 15).c_str(), 0, 0, 0);
  return start;
}

// `fd` moved above kStartFd (closed on exec), so that putting a socket there leaves it alone.
int above_start_fd(int fd) {
  if (fd < 0 || fd > kStartFd) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kStartFd + 1);
  ::close(fd);
  return moved;
}

std::string own_name() {
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name, 0, 0, 0) != 0) return {};
  return name;
}

int g_signal_pipe[2] = {-1, -1};  // the signal handler writes the signal's number here

// ---- a window process whose supervisor has gone --------------------------------------------------
//
// Its parent-death signal. Its helpers (the engine's page and storage processes, its children)
// end on their own once its connections to them close, but a stopped one never sees that: the
// window process continues each of its children, then ends.
int supervisor_gone_signal() { return SIGRTMIN + 4; }

struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Async-signal-safe: system calls on buffers of its own.
void continue_children(pid_t me) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(linux_dirent64) char buf[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      auto* e = reinterpret_cast<linux_dirent64*>(buf + at);
      at += e->d_reclen;
      pid_t pid = 0;
      const char* c = e->d_name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0) continue;
      // "/proc/<pid>/stat": "<pid> (<name>) <state> <parent> …"
      char path[32] = "/proc/";
      std::size_t len = 6;
      for (const char* d = e->d_name; *d && len < sizeof path - 6; ++d) path[len++] = *d;
      for (const char* d = "/stat"; *d; ++d) path[len++] = *d;
      path[len] = '\0';
      int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      ssize_t got = ::read(fd, stat, sizeof stat - 1);
      ::close(fd);
      if (got <= 0) continue;
      stat[got] = '\0';
      const char* close = nullptr;
      for (const char* d = stat; *d; ++d)
        if (*d == ')') close = d;
      if (!close || close[1] == '\0' || close[2] == '\0' || close[3] == '\0') continue;
      pid_t parent = 0;
      for (const char* d = close + 4; *d >= '0' && *d <= '9'; ++d) parent = parent * 10 + (*d - '0');
      if (parent == me) ::kill(pid, SIGCONT);
    }
  }
  ::close(dir);
}

void on_supervisor_gone(int) {
  continue_children(::getpid());
  ::signal(SIGKILL, SIG_DFL);
  ::kill(::getpid(), SIGKILL);
}

// In a window process, as it starts: it ends with its supervisor, as above.
void end_with_supervisor(pid_t supervisor) {
  struct sigaction sa {};
  sa.sa_handler = on_supervisor_gone;
  sigemptyset(&sa.sa_mask);
  ::sigaction(supervisor_gone_signal(), &sa, nullptr);
  ::prctl(PR_SET_PDEATHSIG, supervisor_gone_signal(), 0, 0, 0);
  if (::getppid() != supervisor) on_supervisor_gone(0);  // it has gone already
}

// A child's end wakes the supervisor's wait with a byte of 0, which asks nothing.
void on_child_signal(int) {
  int saved = errno;
  char c = 0;
  ssize_t n = ::write(g_signal_pipe[1], &c, 1);
  (void)n;
  errno = saved;
}

void on_end_signal(int sig) {
  int saved = errno;
  char c = static_cast<char>(sig);
  ssize_t n = ::write(g_signal_pipe[1], &c, 1);
  (void)n;
  errno = saved;
}

long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void nap() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

struct Supervision {
  const SupervisorSetup& setup;
  InstanceLock lock;
  PageRecovery recovery;
  bool asked_to_end = false;
  int end_signal = 0;
  std::set<pid_t> kept;  // processes to outlive the supervisor
  int exe = -1;          // the program file this supervisor was started from
  std::string exe_path;  // its name, as the started processes' first argument
  std::string name;      // this process's name, which they take
};

// In a process just forked: the signals as a program starts with them. Async-signal-safe.
void reset_signals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndSignals) ::sigaction(sig, &sa, nullptr);
  ::sigaction(SIGCHLD, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void write_error(const char* text) {
  ssize_t n = ::write(2, text, std::strlen(text));
  (void)n;
}

// Starts the program file again as the process `start` describes; its socket's other end is
// returned in `report`. The child's only descriptor beyond the standard ones is its socket, at
// kStartFd. Gives its id, or -1 with `why`.
pid_t start_process(Supervision& s, const ProcessStart& start, int& report, std::string& why) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    why = std::string("cannot start the terminal's window: ") + std::strerror(errno);
    return -1;
  }
  if (!send_start(sv[0], start, s.name)) {
    why = std::string("cannot start the terminal's window: ") + std::strerror(errno);
    ::close(sv[0]);
    ::close(sv[1]);
    return -1;
  }
  // Everything the child needs is made before the fork: between it and the exec only
  // async-signal-safe calls are made (the program's libraries run threads of their own).
  char* argv[] = {s.exe_path.data(), nullptr};
  pid_t supervisor = ::getpid();
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = ::fork();
  if (child == 0) {
    reset_signals();
    ::close(sv[0]);
    if (s.setup.run_here) {
      // No exec closes the supervisor's descriptors here: the child lets go of them itself.
      if (s.lock.fd >= 0) ::close(s.lock.fd);
      for (int fd : g_signal_pipe) ::close(fd);
      auto here = receive_start(sv[1]);
      if (here && here->kind == ProcessStart::Kind::Window) end_with_supervisor(supervisor);
      int code = here ? s.setup.run_here(*here) : 101;
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(code);
    }
    // A supervisor that dies unexpectedly (killed) takes its window with it, as the terminal
    // would have ended without one: nothing runs on that another start cannot open.
    ::prctl(PR_SET_PDEATHSIG, supervisor_gone_signal(), 0, 0, 0);
    if (::getppid() != supervisor) ::_exit(101);
    if (sv[1] == kStartFd) ::fcntl(kStartFd, F_SETFD, 0);
    else if (::dup2(sv[1], kStartFd) < 0) ::_exit(101);
    ::fexecve(s.exe, argv, environ);
    write_error("error while running Mervolant: cannot start the terminal's window again from its program file\n");
    ::_exit(101);
  }
  ::close(sv[1]);
  if (child < 0) {
    why = std::string("cannot start the terminal's window: ") + std::strerror(errno);
    ::close(sv[0]);
    return -1;
  }
  report = sv[0];
  return child;
}


void read_reports(Supervision& s, int& report) {
  for (;;) {
    Report r{};
    ssize_t n = ::recv(report, &r, sizeof r, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {  // the window process and all that held its side are gone
      ::close(report);
      report = -1;
    }
    if (n <= 0) return;
    if (n != sizeof r) continue;
    if (r.kind == kPageEnded) s.recovery.web_process_ended(WebProcessEnd::Crashed);
    if (r.kind == kLetGo) release_instance_lock(s.lock);
    if (r.kind == kKeep) s.kept.insert(r.pid);
  }
}

void read_signals(Supervision& s, pid_t child) {
  char buf[16];
  ssize_t n;
  while ((n = ::read(g_signal_pipe[0], buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == 0) continue;  // a child ended
      s.asked_to_end = true;
      s.end_signal = buf[i];
      ::kill(child, buf[i]);  // the window process ends as it would have without a supervisor
    }
  }
}

// Collects every child that has ended but `child`, whose end its waiter collects: what a window
// process started and left behind comes to the supervisor, and may end while the next one runs.
void collect_others(pid_t child) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 || info.si_pid == child) return;
    ::waitpid(info.si_pid, nullptr, WNOHANG);
  }
}

// Waits for `child` to end, passing on the signals that ask the terminal to end and taking the
// window process's reports from `report` (closed here) as they come. Gives its wait status.
int wait_for(Supervision& s, pid_t child, int report) {
  int pidfd = open_pidfd(child);
  int status = 0;
  for (;;) {
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {g_signal_pipe[0], POLLIN, 0};
    if (report >= 0) fds[n++] = {report, POLLIN, 0};
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    // Without a process descriptor (an old kernel) the child is looked at every 100 ms.
    ::poll(fds, n, pidfd >= 0 ? -1 : 100);
    read_signals(s, child);
    collect_others(child);
    if (report >= 0) read_reports(s, report);
    pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child || (r < 0 && errno == ECHILD)) break;
  }
  if (report >= 0) {
    read_reports(s, report);  // what it said just before it ended
    if (report >= 0) ::close(report);
  }
  if (pidfd >= 0) ::close(pidfd);
  return status;
}

// The helpers the window process left running have come to the supervisor: each is continued
// (a stopped one can then see that its connection is gone, write what it holds and end), given
// `settle_ms` to end, then killed. Ended ones are collected; kept ones are left alone.
void end_leftovers(const Supervision& s) {
  std::set<pid_t> continued;
  int settle_ms = s.setup.settle_ms;
  long settle_end = now_ms() + settle_ms;
  long kill_end = settle_end + kKillWaitMs;
  pid_t me = ::getpid();
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<pid_t> left;
    for (const ProcessInfo& p : list_processes())
      if (p.parent == me && !has_ended(p) && !s.kept.count(p.pid)) left.push_back(p.pid);
    if (left.empty() || now_ms() >= kill_end) {
      // one that ended between the collection above and the listing is collected too
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      return;
    }
    bool kill_now = now_ms() >= settle_end;
    for (pid_t pid : left) {
      if (continued.insert(pid).second) ::kill(pid, SIGCONT);
      if (kill_now) ::kill(pid, SIGKILL);
    }
    nap();
  }
}

// Shows a message from a process of its own (which writes it on standard error too); gives its
// exit code.
int run_message(Supervision& s, const std::string& text, bool error) {
  ProcessStart start;
  start.kind = ProcessStart::Kind::Message;
  start.text = text;
  start.error = error;
  int report = -1;
  std::string why;
  pid_t child = start_process(s, start, report, why);
  if (child < 0) {
    std::fprintf(stderr, "%s\n%s\n", text.c_str(), why.c_str());
    return 0;
  }
  int status = wait_for(s, child, report);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

std::uint64_t system_free_bytes(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return UINT64_MAX;  // unknown: the start goes on
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

[[noreturn]] void end_by(int sig) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

void SupervisorLink::page_ended() const { send_report(fd_, kPageEnded); }
void SupervisorLink::let_go() const { send_report(fd_, kLetGo); }
void SupervisorLink::keep(pid_t pid) const { send_report(fd_, kKeep, pid); }

namespace {

std::optional<ProcessStart> take_start() {
  struct stat st {};
  if (::fstat(kStartFd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  int type = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(kStartFd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return std::nullopt;
  ucred peer{};
  len = sizeof peer;
  if (::getsockopt(kStartFd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return std::nullopt;
  // The supervisor made its socket itself before it replaced itself with the supervisor program;
  // every other part was started by the supervisor.
  bool handed_to_self = peer.pid == ::getpid();
  if (!handed_to_self && peer.pid != ::getppid()) return std::nullopt;
  auto start = receive_start(kStartFd);
  if (!start) return std::nullopt;
  if (handed_to_self != (start->kind == ProcessStart::Kind::Supervisor)) {
    for (int fd : {start->lock.fd, start->program_fd})
      if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  ::fcntl(kStartFd, F_SETFD, FD_CLOEXEC);
  if (start->kind == ProcessStart::Kind::Window) end_with_supervisor(peer.pid);
  return start;
}

}  // namespace

std::optional<ProcessStart> start_from_supervisor() {
  static bool taken = false;
  if (taken) return std::nullopt;
  taken = true;
  return take_start();
}

std::string start_supervisor_program(std::string_view image, const std::string& profile,
                                     const std::string& already_open_text) {
  auto failed = [](const char* what) { return std::string("cannot start the supervisor program: ") + what + ": " + std::strerror(errno); };
  // Kernels that run no program from memory unless told (vm.memfd_noexec) are told; older ones
  // know no such flag.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif
  int image_fd = ::memfd_create("mervolant", MFD_CLOEXEC | MFD_EXEC);
  if (image_fd < 0 && errno == EINVAL) image_fd = ::memfd_create("mervolant", MFD_CLOEXEC);
  if (image_fd < 0) return failed("memfd_create");
  image_fd = above_start_fd(image_fd);
  for (std::size_t at = 0; at < image.size();) {
    ssize_t n = ::write(image_fd, image.data() + at, image.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = failed("write");
      ::close(image_fd);
      return why;
    }
    at += static_cast<std::size_t>(n);
  }
  ProcessStart start;
  start.kind = ProcessStart::Kind::Supervisor;
  start.text = already_open_text;
  start.profile = profile;
  std::error_code ec;
  start.program_path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  start.program_fd = above_start_fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  int sv[2] = {-1, -1};
  std::string why;
  if (start.program_fd < 0 || start.program_path.empty()) why = failed("its program file");
  else if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) why = failed("socketpair");
  else if (!send_start(sv[0], start, own_name())) why = failed("its start");
  else {
    // The record waits in the socket that the supervisor program finds at descriptor 3; the other
    // end closes with the exec.
    int at3 = sv[1] == kStartFd ? (::fcntl(kStartFd, F_SETFD, 0) == 0 ? kStartFd : -1) : ::dup2(sv[1], kStartFd);
    if (at3 == kStartFd) {
      char* argv[] = {start.program_path.data(), nullptr};
      std::fflush(stdout);
      std::fflush(stderr);
      ::fexecve(image_fd, argv, environ);
      why = failed("exec");
      if (sv[1] != kStartFd) ::close(kStartFd);
    } else {
      why = failed("dup2");
    }
  }
  for (int fd : {sv[0], sv[1], start.program_fd, image_fd})
    if (fd >= 0) ::close(fd);
  return why;
}

std::string ensure_private_folder(const std::string& path) {
  if (path.empty()) return "cannot create the data folder: no path";
  // The parents first, as `mkdir -p` makes them.
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string parent = path.substr(0, at);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return "cannot create " + path + ": " + std::strerror(errno);
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return "cannot create " + path + ": " + std::strerror(errno);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "cannot create " + path + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "cannot create " + path + ": not a folder";
  // The profile holds the session token: keep it private even when an older folder was looser.
  if (::chmod(path.c_str(), 0700) != 0)
    return "cannot protect " + path + ": " + std::strerror(errno);
  return {};
}

int supervise(const SupervisorSetup& setup) {
  Supervision s{setup, {}, PageRecovery(setup.clock)};
  auto fail = [&](const std::string& why) {
    if (setup.start_failed) setup.start_failed(why);
    return 101;
  };
  s.name = own_name();
  if (!setup.run_here) {
    // The program file the terminal started from, even when an install puts another under its
    // name while it runs; kept above the started processes' socket, which takes descriptor 3.
    s.exe = above_start_fd(setup.program_fd >= 0 ? setup.program_fd : ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    std::error_code ec;
    s.exe_path = setup.program_fd >= 0 ? setup.program_path : std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (s.exe < 0 || s.exe_path.empty()) return fail(std::string("cannot open the program's own file: ") + std::strerror(errno));
  }
  // A data folder that cannot be used is told on screen as well as on standard error.
  auto cannot_use_folder = [&](const std::string& why) {
    int code = fail(why);
    run_message(s, kDataFolderText, true);
    return code;
  };
  if (std::string err = ensure_private_folder(setup.profile); !err.empty()) return cannot_use_folder(err);
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::string("cannot start: ") + std::strerror(errno));
  for (int sig : kEndSignals) {
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
  {
    struct sigaction sa {};
    sa.sa_handler = on_child_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, nullptr);
  }
  switch (acquire_instance_lock(setup.profile, s.lock)) {
    case LockResult::Acquired: break;
    case LockResult::HeldByAnother: return run_message(s, setup.already_open_text, false);
    case LockResult::Failed: return cannot_use_folder(s.lock.error);
  }
  // What the window process leaves running when it ends comes to the supervisor.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

  bool restarted = false;
  for (;;) {
    std::uint64_t room = setup.free_bytes ? setup.free_bytes(setup.profile) : system_free_bytes(setup.profile);
    if (room < kMinimumFreeBytes) {
      std::fprintf(stderr, "%s (%llu bytes free)\n", kNoRoomLog, static_cast<unsigned long long>(room));
      release_instance_lock(s.lock);
      run_message(s, kDiskFullText, true);
      return kStartFailedExitCode;
    }
    ProcessStart start;
    start.kind = ProcessStart::Kind::Window;
    start.restarted = restarted;
    start.recovery = s.recovery;
    start.lock.fd = s.lock.fd;
    int report = -1;
    std::string why;
    pid_t child = start_process(s, start, report, why);
    if (child < 0) return fail(why);
    int status = wait_for(s, child, report);
    end_leftovers(s);
    bool probation = !s.asked_to_end && WIFSIGNALED(status) && setup.on_probation && setup.on_probation();
    SupervisorStep step = after_window_end(status, s.asked_to_end, probation, s.recovery);
    if (!step.log.empty()) std::fprintf(stderr, "%s\n", step.log.c_str());
    switch (step.action) {
      case SupervisorStep::Action::Restart:
        restarted = true;
        continue;
      case SupervisorStep::Action::GiveUp:
        release_instance_lock(s.lock);  // a new start opens the terminal while the message shows
        run_message(s, kGaveUpText, true);
        return kGaveUpExitCode;
      case SupervisorStep::Action::Exit:
        release_instance_lock(s.lock);
        if (step.end_signal) end_by(step.end_signal);
        if (s.asked_to_end && s.end_signal && WIFSIGNALED(status)) end_by(s.end_signal);
        return step.exit_code;
    }
  }
}

}  // namespace host
