#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/core/instance_lock.hpp"
#include "update/relaunch.hpp"
#include "update_lab.hpp"

namespace {

using update_test::quote;
using update_test::read_file;

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The new program starts only once the old one's helper processes have ended and its instance
// lock is free, with the old one's environment (and so its profile).
TEST(Relaunch, NewProgramStartsAfterTheOldOneLetGo) {
  char tmpl[] = "/tmp/mervolant-relaunch-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  host::InstanceLock lock;
  ASSERT_EQ(host::acquire_instance_lock(dir, lock), host::LockResult::Acquired);

  pid_t helper = ::fork();  // stands for a web process of the old program
  if (helper == 0) {
    ::pause();
    ::_exit(0);
  }
  // The "new program" records what it found when it started.
  std::string exe = dir + "/new-program";
  std::string report = dir + "/report";
  update_test::write_file(
      exe, "#!/bin/sh\n"
           "if flock -n 9; then l=free; else l=held; fi 9<" + quote(dir + "/instance.lock") + "\n"
           "if kill -0 " + std::to_string(helper) + " 2>/dev/null; then h=alive; else h=gone; fi\n"
           "echo \"$l $h $MERVOLANT_RELAUNCH_MARK $0\" > " + quote(report + ".tmp") + "\n"
           "mv " + quote(report + ".tmp") + " " + quote(report) + "\n");
  ::chmod(exe.c_str(), 0755);
  ::setenv("MERVOLANT_RELAUNCH_MARK", "same-env", 1);

  auto children = update::child_processes();
  ASSERT_NE(std::find(children.begin(), children.end(), helper), children.end());
  ASSERT_EQ(update::start_after_exit(exe, dir + "/instance.lock", {helper}, 10000), "");
  ::unsetenv("MERVOLANT_RELAUNCH_MARK");

  // While the helper runs and the lock is held, the new program does not start.
  EXPECT_FALSE(wait_for([&] { return !read_file(report).empty(); }, std::chrono::milliseconds(300)));
  ::kill(helper, SIGTERM);
  ::waitpid(helper, nullptr, 0);
  EXPECT_FALSE(wait_for([&] { return !read_file(report).empty(); }, std::chrono::milliseconds(300)));
  ::close(lock.fd);

  ASSERT_TRUE(wait_for([&] { return !read_file(report).empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(read_file(report), "free gone same-env " + exe + "\n");
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::system(("rm -rf " + quote(dir)).c_str());
}

// When the new file cannot be run, the program that was running comes back in its place.
TEST(Relaunch, ANewFileThatCannotRunBringsTheOldProgramBack) {
  char tmpl[] = "/tmp/mervolant-relaunch-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  update_test::write_file(dir + "/instance.lock", "");
  std::string broken = dir + "/new-program";
  update_test::write_file(broken, "not a program");
  ::chmod(broken.c_str(), 0755);
  std::string old_program = dir + "/old-program";
  std::string report = dir + "/report";
  update_test::write_file(old_program, "#!/bin/sh\necho back > " + quote(report + ".tmp") + " && mv " +
                                           quote(report + ".tmp") + " " + quote(report) + "\n");
  ::chmod(old_program.c_str(), 0755);
  ASSERT_EQ(update::start_after_exit(broken, dir + "/instance.lock", {}, 10000, old_program), "");
  ASSERT_TRUE(wait_for([&] { return !read_file(report).empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(read_file(report), "back\n");
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::system(("rm -rf " + quote(dir)).c_str());
}

}  // namespace
