#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/linux/instance_lock.hpp"
#include "update/installer.hpp"
#include "update/relaunch.hpp"
#include "update_lab.hpp"

namespace {

using update_test::quote;
using update_test::read_file;
using update_test::write_file;

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The watcher has ended, and so has the old program it became, if it did.
bool ended(pid_t watcher, std::chrono::milliseconds bound) {
  return wait_for([watcher] { return ::waitpid(watcher, nullptr, WNOHANG) == watcher; }, bound);
}

// A profile and an install folder: the installed (old) program, a script that reports "back"
// when it runs, and the staged new version, held as an install leaves it for the watcher.
struct Install {
  std::string dir;
  std::string installed;
  std::string report;
  std::string lock;
  update::Handover handover;
  int hold = -1;
  pid_t watcher = -1;

  static constexpr const char* kOld = "#!/bin/sh\n"
                                      "echo \"back $(test -e \"$(dirname \"$0\")/helper-done\" && echo after-helper)\" "
                                      "> \"$(dirname \"$0\")/report.tmp\"\n"
                                      "mv \"$(dirname \"$0\")/report.tmp\" \"$(dirname \"$0\")/report\"\n";

  explicit Install(const std::string& new_program) {
    char tmpl[] = "/tmp/mervolant-relaunch-XXXXXX";
    dir = ::mkdtemp(tmpl);
    installed = dir + "/mervolant";
    report = dir + "/report";
    lock = dir + "/instance.lock";
    write_file(lock, "");
    write_file(installed, replaced(kOld));
    ::chmod(installed.c_str(), 0755);
    auto made = update::StagedFile::create(installed);
    auto& staged = std::get<update::StagedFile>(made);
    std::string program = replaced(new_program);
    EXPECT_EQ(::write(staged.fd(), program.data(), program.size()), static_cast<ssize_t>(program.size()));
    EXPECT_EQ(staged.seal(installed), "");
    handover = {installed, staged.path(), "1.0.9"};
    hold = staged.release();
  }
  ~Install() {
    if (hold >= 0) ::close(hold);
    std::system(("rm -rf " + quote(dir)).c_str());
  }
  // INSTALLED and DIR in a script stand for this install's paths.
  std::string replaced(std::string s) const {
    for (auto [from, to] : {std::pair<std::string, std::string>{"INSTALLED", quote(installed)}, {"DIR", quote(dir)}})
      for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  }
  std::string start(const update::WatchTimes& times = {}, const std::vector<pid_t>& wait = {}) {
    std::string err = update::start_after_exit(handover, hold, lock, wait, times, &watcher);
    ::close(hold);  // as the old program's end closes its copy
    hold = -1;
    return err;
  }
  bool staged_exists() const { return ::access(handover.staged.c_str(), F_OK) == 0; }
};

// The new program starts only once the old one's helper processes have ended and its instance
// lock is free, with the old one's environment (and so its profile), under the installed name.
TEST(Relaunch, NewProgramStartsAfterTheOldOneLetGo) {
  Install in("#!/bin/sh\n"
             "if flock -n 9; then l=free; else l=held; fi 9<DIR/instance.lock\n"
             "if kill -0 $HELPER 2>/dev/null; then h=alive; else h=gone; fi\n"
             "echo \"$l $h $MERVOLANT_RELAUNCH_MARK\" > DIR/new.tmp && mv DIR/new.tmp DIR/new\n");
  host::InstanceLock lock;
  ASSERT_EQ(host::acquire_instance_lock(in.dir, lock), host::LockResult::Acquired);
  pid_t helper = ::fork();  // stands for a web process of the old program
  if (helper == 0) {
    ::pause();
    ::_exit(0);
  }
  auto children = update::child_processes();
  ASSERT_NE(std::find(children.begin(), children.end(), helper), children.end());
  ::setenv("MERVOLANT_RELAUNCH_MARK", "same-env", 1);
  ::setenv("HELPER", std::to_string(helper).c_str(), 1);
  ASSERT_EQ(in.start({}, {helper}), "");
  ::unsetenv("MERVOLANT_RELAUNCH_MARK");
  ::unsetenv("HELPER");

  const std::string started = in.dir + "/new";
  // While the helper runs and the lock is held, the new program does not start.
  EXPECT_FALSE(wait_for([&] { return !read_file(started).empty(); }, std::chrono::milliseconds(300)));
  ::kill(helper, SIGTERM);
  ::waitpid(helper, nullptr, 0);
  EXPECT_FALSE(wait_for([&] { return !read_file(started).empty(); }, std::chrono::milliseconds(300)));
  ::close(lock.fd);

  ASSERT_TRUE(wait_for([&] { return !read_file(started).empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(read_file(started), "free gone same-env\n");
  EXPECT_TRUE(ended(in.watcher, std::chrono::seconds(20)));
}

// The installed file changes only when the new program took its name itself; in every other
// outcome the old program comes back from the installed file, once all the new one started is gone.
TEST(Relaunch, OnlyANewProgramThatTookOverStays) {
  const std::string takes_over = "#!/bin/sh\nmv \"$0\" INSTALLED\n";
  const std::string header_only = update_test::fake_elf("").substr(0, 64);
  struct Case {
    const char* what;
    std::string program;
    std::string report;  // what the old program reported, empty when it never ran
    bool replaced;       // the installed file holds the new program
  };
  const Case cases[] = {
      {"it takes over", takes_over + "echo new > DIR/new\n", "", true},
      {"it takes over, then ends", takes_over + "exit 3\n", "", true},
      {"it exits before taking over", "#!/bin/sh\nexit 3\n", "back \n", false},
      {"it ends with 0 before taking over", "#!/bin/sh\nexit 0\n", "back \n", false},
      {"it crashes", "#!/bin/sh\nkill -ABRT $$\n", "back \n", false},
      {"it is no program", header_only, "back \n", false},
      {"it is text", "not a program\n", "back \n", false},
      {"it hangs past its probation", "#!/bin/sh\nexec sleep 60\n", "back \n", false},
      {"what it started outlives it", "#!/bin/sh\n(sleep 1; : > DIR/helper-done) &\nexit 3\n", "back after-helper\n",
       false},
  };
  update::WatchTimes times;
  times.probation_ms = 1500;
  for (const auto& c : cases) {
    Install in(c.program);
    const std::string program = read_file(in.handover.staged);
    ASSERT_EQ(in.start(times), "") << c.what;
    ASSERT_TRUE(ended(in.watcher, std::chrono::seconds(30))) << c.what;
    if (!c.report.empty()) {
      ASSERT_TRUE(wait_for([&] { return !read_file(in.report).empty(); }, std::chrono::seconds(20))) << c.what;
    } else {
      // What the new program itself leaves behind it may write after the watcher is gone.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(read_file(in.report), c.report) << c.what;
    EXPECT_EQ(read_file(in.installed), c.replaced ? program : in.replaced(Install::kOld)) << c.what;
    EXPECT_FALSE(in.staged_exists()) << c.what;
  }
}

// Another terminal that took the profile while the old one ended keeps it: nothing else starts on
// it, and the staged file goes.
TEST(Relaunch, NothingStartsOnAProfileAnotherTerminalHolds) {
  Install in("#!/bin/sh\necho new > DIR/new\n");
  host::InstanceLock lock;
  ASSERT_EQ(host::acquire_instance_lock(in.dir, lock), host::LockResult::Acquired);
  update::WatchTimes times;
  times.let_go_ms = 500;
  ASSERT_EQ(in.start(times), "");
  ASSERT_TRUE(ended(in.watcher, std::chrono::seconds(20)));
  ::close(lock.fd);
  EXPECT_EQ(read_file(in.dir + "/new"), "");
  EXPECT_EQ(read_file(in.report), "");
  EXPECT_FALSE(in.staged_exists());
  EXPECT_EQ(read_file(in.installed), in.replaced(Install::kOld));
}

}  // namespace
