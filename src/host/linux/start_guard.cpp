/*
 * Strips a starting process of what it inherited: open descriptors above the standard three
 * (except those kept), core files, and the engine's inspector variables in the environment.
 */
#include "host/linux/start_guard.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace host {

void close_inherited_descriptors(std::vector<int> keep) {
  std::erase_if(keep, [](int fd) { return fd < 3; });
  // Sorting and removing duplicates lets the loop close the gaps between kept descriptors in
  // ascending order; keep {9,5,5} becomes {5,9}, closing 3–4, 6–8, then 10 upward.
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  // the ranges between the descriptors kept
  bool closed = true;
  unsigned from = 3;
  for (int fd : keep) {
    if (static_cast<unsigned>(fd) > from) closed = closed && ::close_range(from, static_cast<unsigned>(fd) - 1, 0) == 0;
    from = static_cast<unsigned>(fd) + 1;
  }
  closed = closed && ::close_range(from, ~0U, 0) == 0;
  // If any close_range call failed, the /proc listing below does the closing.
  if (closed) return;
  // A kernel without close_range: the descriptors the process has, as /proc lists them.
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
      int fd = std::atoi(e->d_name);
      // Entries "." and ".." parse as 0 and fail the fd > 2 test.
      if (fd > 2 && fd != own && !std::binary_search(keep.begin(), keep.end(), fd)) open.push_back(fd);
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
  // Names are unset only after the scan, because unsetenv changes environ while it is being
  // walked.
  for (const std::string& n : names) ::unsetenv(n.c_str());
  return names;
}

}  // namespace host
