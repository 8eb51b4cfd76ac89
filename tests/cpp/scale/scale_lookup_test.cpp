// The system's name lookup of a scale's host against a name server of the test's own. The start
// runs in a child process with private user, mount and network namespaces: its network is its own
// loopback alone, and its resolver reads the test's resolv.conf, nsswitch.conf and hosts, so no
// query can leave the machine whatever the machine's own settings are.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "scale/scale_commands.hpp"
#include "scale_test_support.hpp"

namespace {

using namespace scale_test;
namespace fs = std::filesystem;

enum class NameServer { Silent, NoSuchName };

struct ChildOutcome {
  std::string skipped;  // why the child could not set up its namespaces
  std::string error;    // the start's answer
  long waited_ms = 0;
  int queries = 0;      // that reached the test's name server
};

bool write_text(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In the child: namespaces of its own, the resolver's files replaced, loopback up. Returns why it
// could not, or "".
std::string isolate(const fs::path& dir, uid_t uid, gid_t gid) {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
    return std::string("no private namespaces here: ") + std::strerror(errno);
  write_text("/proc/self/setgroups", "deny");
  if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return std::string("no id map in the namespace: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mounts not private: ") + std::strerror(errno);
  for (const char* name : {"resolv.conf", "nsswitch.conf", "hosts"}) {
    std::string target = std::string("/etc/") + name;
    if (::mount((dir / name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "cannot replace " + target + ": " + std::strerror(errno);
  }
  // A name service cache would answer from outside the namespace.
  struct stat st {};
  if (::stat("/run/nscd", &st) == 0 && ::mount("none", "/run/nscd", "tmpfs", 0, nullptr) != 0)
    return std::string("cannot hide the name service cache: ") + std::strerror(errno);
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  ::close(s);
  if (!up) return std::string("no loopback in the namespace: ") + std::strerror(errno);
  return "";
}

// In the child: a name server on 127.0.0.1:53 that never answers or answers every query with
// "no such name"; then one start through the commands as the page calls it.
ChildOutcome start_in_child(NameServer kind) {
  ChildOutcome out;
  int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    out.skipped = std::string("no name server port in the namespace: ") + std::strerror(errno);
    return out;
  }
  timeval tick{0, 100 * 1000};
  ::setsockopt(dns, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
  std::atomic<int> queries{0};
  std::atomic<bool> done{false};
  std::thread server([&] {
    while (!done) {
      unsigned char q[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(dns, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;
      ++queries;
      if (kind == NameServer::Silent) continue;
      q[2] = 0x81;  // a response to a recursive query
      q[3] = 0x83;  // recursion available; no such name
      ::sendto(dns, q, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });

  auto state = std::make_shared<scale::ScaleState>();
  host::CommandTable table;
  scale::add_commands(table, state, every_line(), scale::system_platform());
  PageLog log;
  auto sent = std::chrono::steady_clock::now();
  host::CommandReply r = call(table, log, "scale_start", tcp_config("scale-lookup.test", 4001));
  out.waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
  out.error = r.error;
  done = true;
  server.join();
  out.queries = queries;
  return out;
}

// Runs the start in a child and reads its outcome: one field a line, the error last.
ChildOutcome run_isolated(NameServer kind, const std::string& resolver_options) {
  char tmpl[] = "/tmp/scale-lookup-XXXXXX";
  if (!::mkdtemp(tmpl)) return {"no temporary folder"};
  fs::path dir = tmpl;
  std::ofstream(dir / "resolv.conf") << "nameserver 127.0.0.1\n" << resolver_options << "\n";
  std::ofstream(dir / "nsswitch.conf") << "hosts: files dns\n";
  std::ofstream(dir / "hosts") << "127.0.0.1 localhost\n";
  ::chmod(tmpl, 0755);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {"no pipe"};
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ChildOutcome o;
    o.skipped = isolate(dir, uid, gid);
    if (o.skipped.empty()) o = start_in_child(kind);
    std::string text = o.skipped + "\n" + std::to_string(o.waited_ms) + "\n" + std::to_string(o.queries) + "\n" + o.error;
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);  // the lookup left behind may still run: the child ends without waiting for it
  }
  ::close(pipe_fds[1]);
  ChildOutcome got;
  if (pid < 0) {
    ::close(pipe_fds[0]);
    fs::remove_all(dir);
    return {"no child process"};
  }
  std::string text;
  pollfd p{pipe_fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      text.clear();
      break;
    }
    char buf[1024];
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  fs::remove_all(dir);
  std::istringstream in(text);
  std::string waited, queries;
  if (!std::getline(in, got.skipped) || !std::getline(in, waited) || !std::getline(in, queries)) {
    got.error = "the child gave no outcome within 20 s";
    return got;
  }
  got.waited_ms = std::atol(waited.c_str());
  got.queries = std::atoi(queries.c_str());
  std::getline(in, got.error, '\0');
  return got;
}

TEST(ScaleLookup, ANameServerThatDoesNotAnswerIsNotABadAddress) {
  const std::string timed_out = "انتهت مهلة البحث عن اسم الميزان scale-lookup.test — لم يرد خادم الأسماء";
  struct Case {
    const char* name;
    NameServer server;
    std::string options;  // of the resolver
    std::string error;
    long min_ms, max_ms;
  };
  const std::vector<Case> cases = {
      // The resolver by default waits 5 s twice: the start gives up at its own limit.
      {"silent, the resolver's own wait longer", NameServer::Silent, "", timed_out, 4000, 6000},
      {"silent, the resolver gives up first", NameServer::Silent, "options timeout:1 attempts:1", timed_out, 900, 3500},
      {"no such name", NameServer::NoSuchName, "", "عنوان الميزان غير صالح: الاسم غير معروف", 0, 3000},
  };
  for (const auto& c : cases) {
    ChildOutcome got = run_isolated(c.server, c.options);
    if (!got.skipped.empty()) GTEST_SKIP() << got.skipped;
    EXPECT_EQ(got.error, c.error) << c.name;
    EXPECT_GE(got.waited_ms, c.min_ms) << c.name;
    EXPECT_LT(got.waited_ms, c.max_ms) << c.name;
    EXPECT_GT(got.queries, 0) << c.name << ": the lookup never reached the test's name server";
  }
}

}  // namespace
