#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/helper_processes.hpp"
#include "host/linux/instance_lock.hpp"
#include "host/core/page_start.hpp"
#include "host/linux/start_guard.hpp"
#include "host/linux/supervisor.hpp"

// The supervisor in processes of its own: each case forks a terminal that runs supervise() with
// window processes that behave as the case says, and looks at what they logged, how the terminal
// ended and what it left running.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Terminal {
  fs::path dir;
  // The window process's behaviour at its `n`th start (1 for the first): gives its exit code.
  std::function<int(host::ProcessStart&, int n)> window;
  bool probation = false;
  std::uint64_t room = UINT64_MAX;  // free bytes on the profile's file system

  Terminal() {
    char tmpl[] = "/tmp/mervolant-supervisor-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Terminal() {
    if (!dir.empty()) fs::remove_all(dir);
  }
  std::string profile() const { return (dir / "profile").string(); }

  void note(const std::string& line) const {
    int fd = ::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::string text = line + "\n";
    ssize_t n = ::write(fd, text.data(), text.size());
    (void)n;
    ::close(fd);
  }
  std::vector<std::string> log() const {
    std::ifstream f(dir / "log");
    std::vector<std::string> out;
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
  }
  int starts() const {
    int n = 0;
    for (const auto& l : log()) n += l.rfind("start", 0) == 0;
    return n;
  }

  // Starts the terminal in a process group of its own.
  pid_t start() {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);  // the test kills what is left through the group
    host::SupervisorSetup s;
    s.profile = profile();
    s.settle_ms = 300;
    s.run_here = [this](host::ProcessStart& p) {
      if (p.kind == host::ProcessStart::Kind::Message) {
        note(std::string(p.error ? "error: " : "info: ") + p.text);
        return 0;
      }
      int n = starts() + 1;
      note("start " + std::to_string(n) + (p.restarted ? " restarted" : ""));
      return window(p, n);
    };
    s.on_probation = [this] { return probation; };
    s.free_bytes = [this](const std::string&) { return room; };
    s.start_failed = [this](const std::string& why) { note("failed: " + why); };
    s.already_open_text = "already open";
    ::_exit(host::supervise(s));
  }

  // Waits for the terminal to end: its exit code, or minus the signal that ended it.
  static int wait(pid_t pid, std::chrono::seconds bound = 20s) {
    auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the terminal did not end";
        return -1000;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(-pid, SIGKILL);  // whatever a case left in its group
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  int run() { return wait(start()); }
};

[[noreturn]] void die_by(int sig) {
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(99);
}

bool lock_is_free(const std::string& profile) {
  host::InstanceLock probe;
  bool free = host::acquire_instance_lock(profile, probe) == host::LockResult::Acquired;
  host::release_instance_lock(probe);
  return free;
}

TEST(Supervisor, EndsAsTheWindowProcessEndedOrStartsItAgainAfterAFailure) {
  struct Case {
    const char* name;
    std::vector<int> ends;  // per start: an exit code >= 0, or minus a signal
    int result;             // the terminal's exit code, or minus its signal
    std::vector<std::string> log;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"closed", {0}, 0, {"start 1"}},
           {"could not start", {101}, 101, {"start 1"}},
           {"gave up on its page itself", {102}, 102, {"start 1"}},
           {"its page could not start", {103}, 103, {"start 1"}},
           {"the engine aborted it once", {-SIGTRAP, 0}, 0, {"start 1", "start 2 restarted"}},
           {"killed twice, then closed", {-SIGKILL, -SIGABRT, 0}, 0, {"start 1", "start 2 restarted", "start 3 restarted"}},
           {"it keeps failing: the give-up",
            {-SIGTRAP, -SIGSEGV, -SIGTRAP},
            host::kGaveUpExitCode,
            {"start 1", "start 2 restarted", "start 3 restarted", std::string("error: ") + host::kGaveUpText}},
           {"a logout ended it", {-SIGTERM}, -SIGTERM, {"start 1"}},
       }) {
    Terminal t;
    t.window = [&c](host::ProcessStart&, int n) -> int {
      int end = c.ends.at(static_cast<std::size_t>(n - 1));
      if (end < 0) die_by(-end);
      return end;
    };
    EXPECT_EQ(t.run(), c.result) << c.name;
    EXPECT_EQ(t.log(), c.log) << c.name;
    EXPECT_TRUE(lock_is_free(t.profile())) << c.name << ": the profile is let go at the end";
  }
}

TEST(Supervisor, EndsOfThePageToldByTheWindowProcessCountTowardTheGiveUp) {
  Terminal t;
  t.window = [](host::ProcessStart& w, int n) -> int {
    if (n == 1) {
      EXPECT_EQ(w.recovery.gave_up(), false);
      w.link.page_ended();  // the page's web process ended twice and was loaded again
      w.link.page_ended();
      die_by(SIGTRAP);
    }
    return 0;
  };
  EXPECT_EQ(t.run(), host::kGaveUpExitCode);
  EXPECT_EQ(t.starts(), 1);
}

TEST(Supervisor, EachWindowProcessGoesOnFromTheEndsSoFar) {
  Terminal t;
  t.window = [&t](host::ProcessStart& w, int n) -> int {
    host::PageRecovery::State ends = w.recovery.state();
    t.note("ends " + std::to_string(ends.ends.size()) + (ends.gave_up ? " gave up" : ""));
    if (n == 1) {
      w.link.page_ended();  // its page's web process ended once and was loaded again
      die_by(SIGSEGV);
    }
    return 0;
  };
  EXPECT_EQ(t.run(), 0);
  EXPECT_EQ(t.log(), (std::vector<std::string>{"start 1", "ends 0", "start 2 restarted", "ends 2"}));
}

TEST(Supervisor, ANewVersionOnProbationGetsTheRestartARunningOneGets) {
  // its page process died as it first appeared: the next window process shows the page
  Terminal once;
  once.probation = true;
  once.window = [](host::ProcessStart&, int n) -> int {
    if (n == 1) die_by(SIGTRAP);
    return 0;
  };
  EXPECT_EQ(once.run(), 0);
  EXPECT_EQ(once.log(), (std::vector<std::string>{"start 1", "start 2 restarted"}));

  // one that keeps failing ends without the give-up message: its watcher starts the installed version
  Terminal always;
  always.probation = true;
  always.window = [](host::ProcessStart&, int) -> int { die_by(SIGTRAP); };
  EXPECT_EQ(always.run(), 128 + SIGTRAP);
  EXPECT_EQ(always.starts(), host::kGiveUpDeaths);
  for (const std::string& line : always.log()) EXPECT_EQ(line.rfind("start", 0), 0u) << line;
}

TEST(Supervisor, AskedToEndItEndsItsWindowProcessAndDoesNotStartAnother) {
  Terminal t;
  t.window = [&t](host::ProcessStart&, int) -> int {
    t.note("running");
    ::pause();
    return 0;
  };
  pid_t pid = t.start();
  for (int i = 0; i < 500 && t.log().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Terminal::wait(pid), -SIGTERM);
  EXPECT_EQ(t.starts(), 1);
}

TEST(Supervisor, HoldsTheProfileThroughARestartAndLetsGoWhenTheWindowSaysSo) {
  Terminal t;
  t.window = [&t](host::ProcessStart& w, int n) -> int {
    EXPECT_GE(w.lock.fd, 0);
    t.note(lock_is_free(t.profile()) ? "lock free" : "lock held");
    if (n == 1) die_by(SIGKILL);
    w.link.let_go();  // the window has gone and a message shows
    host::release_instance_lock(w.lock);
    for (int i = 0; i < 200 && !lock_is_free(t.profile()); ++i) std::this_thread::sleep_for(10ms);
    t.note(lock_is_free(t.profile()) ? "lock free" : "lock held");
    return 102;
  };
  EXPECT_EQ(t.run(), 102);
  EXPECT_EQ(t.log(), (std::vector<std::string>{"start 1", "lock held", "start 2 restarted", "lock held", "lock free"}));
}

TEST(Supervisor, ASecondTerminalOnTheProfileOnlyTellsTheClerk) {
  Terminal first;
  first.window = [&first](host::ProcessStart&, int) -> int {
    first.note("running");
    ::pause();
    return 0;
  };
  pid_t pid = first.start();
  for (int i = 0; i < 500 && first.log().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  Terminal second;
  fs::remove_all(second.dir);
  second.dir = first.dir;  // the same profile and log
  second.window = [](host::ProcessStart&, int) -> int { return 0; };
  EXPECT_EQ(second.run(), 0);
  EXPECT_EQ(first.log(), (std::vector<std::string>{"start 1", "running", "info: already open"}));
  second.dir.clear();  // removed once, by the first
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Terminal::wait(pid), -SIGTERM);
}

TEST(Supervisor, NothingTheWindowProcessStartedOutlivesTheTerminalButItsOwnWatcher) {
  // Stand-ins of the engine's helpers, a running and a stopped one, and of the update's watcher
  // (a process it names to keep), left behind by a window process that ends: each case as it ends.
  fs::path sleep_copy = fs::temp_directory_path() / ("WebKitNetworkProcess-" + std::to_string(::getpid()));
  fs::copy_file("/bin/sleep", sleep_copy, fs::copy_options::overwrite_existing);
  for (int end : {0, -SIGTRAP}) {
    Terminal t;
    t.window = [&](host::ProcessStart& w, int n) -> int {
      if (n > 1) return 0;
      std::vector<pid_t> helpers;
      for (bool stop : {false, true}) {
        pid_t h = ::fork();
        if (h == 0) {
          ::execl(sleep_copy.c_str(), "helper", "300", static_cast<char*>(nullptr));
          ::_exit(127);
        }
        if (stop) ::kill(h, SIGSTOP);
        t.note("helper " + std::to_string(h));
      }
      pid_t watcher = ::fork();
      if (watcher == 0) {  // the update's watcher: outlives the terminal, then says so
        std::this_thread::sleep_for(1500ms);
        t.note("watcher lived on");
        ::_exit(0);
      }
      w.link.keep(watcher);
      if (end < 0) die_by(-end);
      return end;
    };
    pid_t pid = t.start();
    int status = 0;
    for (int i = 0; i < 2000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    // the terminal has ended (and has collected its helpers): none of them is left
    for (const auto& line : t.log()) {
      if (line.rfind("helper ", 0) != 0) continue;
      pid_t h = std::stoi(line.substr(7));
      host::ProcessInfo p;
      EXPECT_FALSE(host::read_process(h, p) && !host::has_ended(p)) << "end " << end << ": " << line << " still there";
    }
    for (int i = 0; i < 300 && t.log().back() != "watcher lived on"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(t.log().back(), "watcher lived on") << "end " << end;
    ::kill(-pid, SIGKILL);
  }
  fs::remove(sleep_copy);
}

}  // namespace

namespace {

bool gone(pid_t pid) {
  host::ProcessInfo p;
  return !host::read_process(pid, p) || host::has_ended(p);
}

TEST(Supervisor, AKilledSupervisorTakesTheHelpersOfItsWindowProcessWithItStoppedOrNot) {
  // The window process's helpers end once their connection to it has gone, as the engine's do.
  Terminal t;
  t.window = [&t](host::ProcessStart&, int) -> int {
    std::string pids;
    for (bool stopped : {true, false}) {
      int link[2];
      if (::pipe(link) != 0) return 1;
      pid_t helper = ::fork();
      if (helper == 0) {
        ::close(link[1]);
        if (stopped) ::raise(SIGSTOP);
        char c;
        while (::read(link[0], &c, 1) != 0) {
        }
        ::_exit(0);
      }
      ::close(link[0]);
      pids += " " + std::to_string(helper);
    }
    t.note("helpers" + pids);
    for (;;) ::pause();
  };
  pid_t pid = t.start();
  std::vector<pid_t> helpers;
  for (int i = 0; i < 500 && helpers.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    for (const std::string& line : t.log())
      if (line.rfind("helpers ", 0) == 0) {
        std::istringstream in(line.substr(8));
        for (pid_t p; in >> p;) helpers.push_back(p);
      }
  }
  ASSERT_EQ(helpers.size(), 2u);
  for (int i = 0; i < 500; ++i) {  // the one is stopped
    host::ProcessInfo p;
    if (host::read_process(helpers[0], p) && p.state == 'T') break;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);  // the supervisor alone
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (pid_t h : helpers) {
    for (int i = 0; i < 500 && !gone(h); ++i) std::this_thread::sleep_for(10ms);
    host::ProcessInfo p;
    EXPECT_TRUE(gone(h)) << "helper " << h << " outlived its supervisor, state "
                         << (host::read_process(h, p) ? p.state : '-');
  }
  for (pid_t h : helpers) ::kill(h, SIGKILL);
}

// The children of `parent` whose remains wait to be collected.
std::vector<pid_t> ended_children(pid_t parent) {
  std::vector<pid_t> out;
  for (const host::ProcessInfo& p : host::list_processes())
    if (p.parent == parent && host::has_ended(p)) out.push_back(p.pid);
  return out;
}

TEST(Supervisor, CollectsWhatEndsAfterTheWindowProcessLeftItWhileTheNextRuns) {
  // The second window process's helper ends, left to the supervisor, while that window runs;
  // the window process looks for remains of its parent's children for a while.
  Terminal t;
  t.window = [&t](host::ProcessStart&, int n) -> int {
    if (n == 1) die_by(SIGKILL);
    pid_t helper = ::fork();
    if (helper == 0) {
      if (::fork() == 0) ::_exit(0);  // its child comes to the supervisor and ends at once
      ::_exit(0);
    }
    ::waitpid(helper, nullptr, 0);
    std::vector<pid_t> left;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(20ms);
      left = ended_children(::getppid());
      if (!left.empty() && i >= 50) break;  // still there a second after
    }
    t.note(left.empty() ? "nothing left" : "remains left: " + std::to_string(left.size()));
    return 0;
  };
  EXPECT_EQ(t.run(), 0);
  EXPECT_EQ(t.log(), (std::vector<std::string>{"start 1", "start 2 restarted", "nothing left"}));
}

TEST(Supervisor, NoWindowOnAFullDiskButTheMessageAndItsCode) {
  for (std::uint64_t room : {std::uint64_t(0), host::kMinimumFreeBytes - 1, host::kMinimumFreeBytes}) {
    Terminal t;
    t.room = room;
    t.window = [](host::ProcessStart&, int) -> int { return 0; };
    bool full = room < host::kMinimumFreeBytes;
    EXPECT_EQ(t.run(), full ? host::kStartFailedExitCode : 0) << room;
    EXPECT_EQ(t.log(), full ? std::vector<std::string>{std::string("error: ") + host::kDiskFullText}
                            : std::vector<std::string>{"start 1"})
        << room;
  }
}

}  // namespace

namespace {

// A data folder that cannot be made or locked is told on screen, not only on standard error,
// and the start ends with 101; no window process starts.
TEST(Supervisor, ADataFolderThatCannotBeUsedShowsItsMessage) {
  struct Case {
    const char* what;
    std::function<void(const std::string& profile)> spoil;
  };
  const Case cases[] = {
      {"the profile is a file", [](const std::string& p) { std::ofstream(p) << "x"; }},
      {"its lock cannot be opened", [](const std::string& p) { fs::create_directories(p + "/instance.lock"); }},
  };
  for (const Case& c : cases) {
    Terminal t;
    t.window = [](host::ProcessStart&, int) -> int { return 0; };
    c.spoil(t.profile());
    EXPECT_EQ(t.run(), 101) << c.what;
    std::vector<std::string> log = t.log();
    ASSERT_EQ(log.size(), 2u) << c.what;
    EXPECT_EQ(log[0].rfind("failed: ", 0), 0u) << c.what << ": " << log[0];
    EXPECT_EQ(log[1], std::string("error: ") + host::kDataFolderText) << c.what;
  }
}

}  // namespace

namespace {

// A program started any other way than by its supervisor is a supervisor itself: whatever it
// finds at descriptor 3 is no start, and is left as it was.
TEST(Supervisor, AProcessStartedAnyOtherWayFindsNoStart) {
  enum class At3 { Nothing, AFile, AStream, ASocketWithOtherMessages };
  for (At3 what : {At3::Nothing, At3::AFile, At3::AStream, At3::ASocketWithOtherMessages}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int sv[2] = {-1, -1};
      ::close(3);
      if (what == At3::AFile) ::open("/dev/null", O_RDONLY);  // lands on 3
      if (what == At3::AStream || what == At3::ASocketWithOtherMessages) {
        ::socketpair(AF_UNIX, what == At3::AStream ? SOCK_STREAM : SOCK_SEQPACKET, 0, sv);
        sv[0] = ::fcntl(sv[0], F_DUPFD, 10);  // neither end stays on 3 but the one put there
        ::dup2(sv[1], 3);
        ::send(sv[0], "MVST and more", 13, 0);
      }
      bool none = !host::start_from_supervisor().has_value();
      char buf[32] = {};
      bool left = what != At3::ASocketWithOtherMessages || ::recv(3, buf, sizeof buf, MSG_DONTWAIT) == 13;
      ::_exit(none && left ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << static_cast<int>(what);
  }
}

}  // namespace
