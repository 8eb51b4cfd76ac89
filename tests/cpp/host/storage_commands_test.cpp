#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/helper_processes.hpp"
#include "host/core/storage_commands.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool runs(pid_t pid, const char* program) {
  host::ProcessInfo p;
  return host::read_process(pid, p) && host::runs_program(p, program);
}

// A program under the engine's names: a copy of sleep, so that the kernel names its processes so.
struct FakeEngine {
  fs::path dir;
  FakeEngine() {
    char tmpl[] = "/tmp/mervolant-engine-XXXXXX";
    dir = ::mkdtemp(tmpl);
    for (const char* name : {host::kNetworkProcessProgram, host::kWebProcessProgram})
      fs::copy_file("/bin/sleep", dir / name);
  }
  ~FakeEngine() { fs::remove_all(dir); }

  // A child of this process running `program`; with `grandchild`, a child of a child instead.
  pid_t start(const char* program, bool grandchild = false) const {
    std::string path = (dir / program).string();
    pid_t pid = ::fork();
    if (pid == 0) {
      if (grandchild) {
        ::setpgid(0, 0);  // the test ends both through the group
        if (::fork() != 0) {
          ::wait(nullptr);
          ::_exit(0);
        }
      }
      ::execl(path.c_str(), program, "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // until the program runs, the kernel names the process after this test
    for (int i = 0; i < 500 && !(grandchild ? !host::living_children(pid, program).empty() : runs(pid, program)); ++i)
      std::this_thread::sleep_for(2ms);
    return pid;
  }
};

// How a child of this process ended: the signal that killed it, or -1 while it still runs.
int killed_by(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

host::CommandReply call_end(pid_t parent = 0, decltype(host::StorageSetup::end) end = host::end_child) {
  host::CommandTable table;
  host::add_storage_commands(table, {parent, host::kNetworkProcessProgram, 3000ms, {}, std::move(end)});
  host::PageCall call{host::kEndStorageProcessCommand, nlohmann::json::object(), "main", {}};
  host::CallContext ctx{host::ApplicationHandle(), host::AppWindow("main")};
  const host::CommandSpec* spec = table.find(host::kEndStorageProcessCommand);
  EXPECT_NE(spec, nullptr);
  EXPECT_EQ(spec->runs, host::Runs::Task) << "it waits for the process, never on the window's thread";
  return spec->body(call, ctx);
}

TEST(EndStorageProcess, EndsThisTerminalsStorageProcessRunningOrStoppedAndLeavesThePageProcess) {
  FakeEngine engine;
  for (bool stopped : {false, true}) {
    pid_t storage = engine.start(host::kNetworkProcessProgram);
    pid_t page = engine.start(host::kWebProcessProgram);
    if (stopped) {
      ASSERT_EQ(::kill(storage, SIGSTOP), 0);
    }
    host::CommandReply r = call_end();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    // answered once it has ended: its remains are there to collect at once
    EXPECT_EQ(killed_by(storage), SIGKILL) << (stopped ? "stopped" : "running");
    EXPECT_EQ(killed_by(page), -1) << "the page's process stays";
    ::kill(page, SIGKILL);
    ::waitpid(page, nullptr, 0);
  }
}

TEST(EndStorageProcess, RefusedWithTheClerksTextWhenThisTerminalHasNone) {
  FakeEngine engine;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, bool>> processes;  // program, as a grandchild
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no engine process at all", {}},
           {"only a page process", {{host::kWebProcessProgram, false}}},
           {"another terminal's storage process", {{host::kNetworkProcessProgram, true}}},
       }) {
    std::vector<pid_t> started;
    for (auto [program, grandchild] : c.processes) started.push_back(engine.start(program, grandchild));
    host::CommandReply r = call_end();
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, host::kNoStorageProcessText) << c.what;
    for (pid_t pid : started) EXPECT_EQ(killed_by(pid), -1) << c.what << ": left alone";
    for (pid_t pid : started) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

TEST(EndStorageProcess, OnlyAnEndedProcessIsASuccess) {
  // The storage processes listed, each of which ends (or not) between the listing and its signal
  // as the case says: the answer is a success only when one of them was ended by this command.
  FakeEngine engine;
  using host::EndOutcome;
  struct Case {
    const char* what;
    std::vector<EndOutcome> outcomes;
    bool ok;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"the one listed had gone before its signal", {EndOutcome::Gone}, false, host::kNoStorageProcessText},
           {"every one listed had gone", {EndOutcome::Gone, EndOutcome::Gone}, false, host::kNoStorageProcessText},
           {"one gone, the other ended", {EndOutcome::Gone, EndOutcome::Ended}, true, ""},
           {"one ended, the other will not end", {EndOutcome::Ended, EndOutcome::StillThere}, false,
            host::kStorageProcessStaysText},
           {"one may not be signalled", {EndOutcome::Refused}, false, host::kStorageProcessStaysText},
       }) {
    std::vector<pid_t> started;
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) started.push_back(engine.start(host::kNetworkProcessProgram));
    std::vector<pid_t> asked;
    host::CommandReply r = call_end(0, [&](pid_t parent, pid_t pid, std::chrono::milliseconds) {
      EXPECT_EQ(parent, ::getpid()) << c.what;
      asked.push_back(pid);
      return c.outcomes.at(asked.size() - 1);
    });
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_LE(asked.size(), c.outcomes.size()) << c.what;
    for (pid_t pid : started) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

TEST(HelperProcesses, ReadsTheKernelsNameWhateverItHolds) {
  // a name with a space and a parenthesis, cut to 15 characters by the kernel
  FakeEngine engine;
  fs::path odd = engine.dir / "a (b) WebKitNetworkProcess";
  fs::copy_file("/bin/sleep", odd);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(odd.c_str(), "x", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  host::ProcessInfo p;
  for (int i = 0; i < 500 && !(host::read_process(pid, p) && p.name == "a (b) WebKitNet"); ++i)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(p.name, "a (b) WebKitNet");
  EXPECT_EQ(p.parent, ::getpid());
  EXPECT_FALSE(host::runs_program(p, host::kNetworkProcessProgram));
  EXPECT_TRUE(host::runs_program(p, "a (b) WebKitNetworkProcess"));
  EXPECT_EQ(host::end_child(::getpid() + 1, pid, 100ms), host::EndOutcome::Gone) << "not the child of that parent";
  EXPECT_EQ(host::end_child(::getpid(), pid, 3000ms), host::EndOutcome::Ended);
  ASSERT_TRUE(host::read_process(pid, p));
  EXPECT_TRUE(host::has_ended(p)) << "its remains wait for its parent";
  EXPECT_EQ(host::end_child(::getpid(), pid, 100ms), host::EndOutcome::Gone);
  EXPECT_EQ(killed_by(pid), SIGKILL);
}

}  // namespace
