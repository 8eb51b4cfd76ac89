#include "host/linux/start_guard.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace host {

void close_inherited_descriptors(int keep) {
  auto close_from_to = [](unsigned first, unsigned last) -> bool {
    if (first > last) return true;
    return ::close_range(first, last, 0) == 0;
  };
  bool closed = keep < 3 ? close_from_to(3, ~0U)
                         : close_from_to(3, static_cast<unsigned>(keep) - 1) &&
                               close_from_to(static_cast<unsigned>(keep) + 1, ~0U);
  if (closed) return;
  // A kernel without close_range: the descriptors the process has, as /proc lists them.
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own && fd != keep) open.push_back(fd);
    }
    ::closedir(dir);
  }
  for (int fd : open) ::close(fd);
}

void forbid_core_files() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

bool is_inspector_variable(std::string_view name) { return name.starts_with("WEBKIT_INSPECTOR"); }

std::vector<std::string> clear_inspector_variables() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (is_inspector_variable(name)) names.emplace_back(name);
  }
  for (const std::string& n : names) ::unsetenv(n.c_str());
  return names;
}

}  // namespace host
