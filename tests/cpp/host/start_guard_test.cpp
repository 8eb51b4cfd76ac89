// What a process of the terminal does first: it keeps none of its launcher's descriptors, writes
// no core file and takes no inspector address from the environment. Each case runs in a child of
// its own, which it changes for good.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/linux/start_guard.hpp"

namespace {

// Runs `body` in a child; gives its exit code (the number of the first check that failed, or 0).
int in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(StartGuard, NoInheritedDescriptorButTheStandardThreeAndTheStartSocket) {
  for (int keep : {3, -1}) {
    EXPECT_EQ(in_child([keep] {
                // what a launcher might leave: 3 to 9 and one far up
                for (int fd = 3; fd <= 9; ++fd) ::dup2(0, fd);
                ::dup2(0, 700);
                host::close_inherited_descriptors(keep);
                for (int fd : {0, 1, 2})
                  if (!is_open(fd)) return 1;
                if (is_open(3) != (keep == 3)) return 2;
                for (int fd : {4, 5, 9, 700})
                  if (is_open(fd)) return 3;
                return 0;
              }),
              0)
        << keep;
  }
}

TEST(StartGuard, NoCoreFileForTheProcessNorWhatItStarts) {
  EXPECT_EQ(in_child([] {
              rlimit any{RLIM_INFINITY, RLIM_INFINITY};
              ::setrlimit(RLIMIT_CORE, &any);  // as `ulimit -c unlimited` leaves it, where allowed
              host::forbid_core_files();
              rlimit now{};
              ::getrlimit(RLIMIT_CORE, &now);
              if (now.rlim_cur != 0 || now.rlim_max != 0) return 1;
              // nothing it starts can raise it again, unless privileged
              rlimit raise{RLIM_INFINITY, RLIM_INFINITY};
              if (::geteuid() != 0 && ::setrlimit(RLIMIT_CORE, &raise) == 0) return 2;
              return 0;
            }),
            0);
}

TEST(StartGuard, TheEnginesInspectorVariablesAreCleared) {
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"})
    EXPECT_TRUE(host::is_inspector_variable(name)) << name;
  for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "XDG_DATA_HOME", "MY_WEBKIT_INSPECTOR_SERVER", ""})
    EXPECT_FALSE(host::is_inspector_variable(name)) << name;
  EXPECT_EQ(in_child([] {
              ::setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:19555", 1);
              ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:19556", 1);
              ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
              std::vector<std::string> cleared = host::clear_inspector_variables();
              if (cleared != std::vector<std::string>{"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"} &&
                  cleared != std::vector<std::string>{"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER"})
                return 1;
              if (std::getenv("WEBKIT_INSPECTOR_SERVER") || std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER")) return 2;
              if (!std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) return 3;  // the others stay
              if (!host::clear_inspector_variables().empty()) return 4;
              return 0;
            }),
            0);
}

}  // namespace
