#pragma once
// Starting the installed version in place of this process. The request only records the new file
// and asks the main loop to end the way closing the window does; once the loop has ended, a watcher
// process waits until this process and its web processes are gone and the profile's instance lock
// is free, then becomes the new program with this process's environment (so the same profile).
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace update {

class Relaunch {
 public:
  // The glue's way of ending the main loop as a window close does; callable from any thread.
  void set_quit(std::function<void()> quit);
  // Records `exe` and asks the loop to end. False, and nothing recorded, when there is no loop to end.
  bool request(const std::string& exe);
  std::optional<std::string> requested() const;

 private:
  mutable std::mutex mu_;
  std::function<void()> quit_;
  std::optional<std::string> exe_;
};

// The processes whose parent is this process (the web engine's helpers).
std::vector<pid_t> child_processes();

// Forks the watcher described above. It waits at most `timeout_ms` for `wait_pids` to end and for
// the lock on `lock_path` to be free, then runs `exe`; when `exe` cannot be run it runs `fallback`,
// by default the program of this process as it was (its file may have been replaced since), so the
// terminal comes back. Empty when the watcher started; otherwise why not.
std::string start_after_exit(const std::string& exe, const std::string& lock_path, const std::vector<pid_t>& wait_pids,
                             int timeout_ms, const std::string& fallback = "/proc/self/exe");

}  // namespace update
