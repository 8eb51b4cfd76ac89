#pragma once
// Handing the terminal over to a newly installed version.
//
// The installed file always holds a program that has shown its page on this computer. A new
// version is staged beside it (installer.hpp) and takes the installed name only once its own page
// has started:
//
//  1. The old program records the hand-over in its profile folder (private to the user: 0700,
//     never a shared temporary name), asks the main loop to end as closing the window does, and
//     once the loop has ended leaves a watcher behind.
//  2. The watcher waits until the old program and its web processes are gone and the profile's
//     instance lock is free (so two terminals never share the profile), then starts the staged
//     file on the same environment and profile.
//  3. When the new program's page has started, the new program renames its own file over the
//     installed one (`confirm_start`). That rename is the signal the watcher trusts: the installed
//     name then holds the very file it started, which nothing else can bring about.
//  4. If the new program cannot be started, ends or crashes before that, or has not got that far
//     within the probation time (then it is killed), the watcher waits for everything it started
//     to be gone, removes the staged file and becomes the installed program, which is still the
//     old one. Its page learns from the record that the update to that version failed.
//
// A kill at any step leaves the installed file as it was, or already renamed to a new version that
// has shown its page; what is left beside it is removed at the next start or install.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace update {

struct Handover {
  std::string installed;  // the installed program's file
  std::string staged;     // the verified new version beside it
  std::string version;    // the new version
};

// The record of a hand-over in a profile folder.
inline constexpr const char* kHandoverRecord = "update-handover.json";

class Relaunch {
 public:
  // The glue's way of ending the main loop as a window close does; callable from any thread.
  void set_quit(std::function<void()> quit);
  // The profile folder of the running terminal, which holds the record.
  void set_profile(std::string dir);
  std::optional<std::string> profile() const;

  // Records the hand-over and asks the loop to end. `hold` is a descriptor that holds the staged
  // file (StagedFile::release); it is kept for the watcher. Empty on success; otherwise why not,
  // and nothing was recorded or asked.
  std::string request(const Handover& handover, int hold);
  std::optional<Handover> requested() const;
  int hold() const;
  // Ends the loop without a hand-over (a new version that cannot take the installed name).
  bool quit();

 private:
  mutable std::mutex mu_;
  std::function<void()> quit_;
  std::optional<std::string> profile_;
  std::optional<Handover> handover_;
  int hold_ = -1;
};

// The record's contents; nothing when there is none or it cannot be read as one.
std::optional<Handover> read_handover(const std::string& profile);
// Writes the record, flushed to disk, readable by the user only. Empty on success.
std::string write_handover(const std::string& profile, const Handover& handover);

// What the start of a page means for a hand-over recorded in `profile`, for the program running
// from `own_exe` as `running_version`:
//  - when it is the staged new version, its file is renamed over the installed one (then the
//    record goes) and `error` tells when that failed (the record then stays);
//  - when it is another program and not of the recorded version, the update did not complete:
//    `failed_version` is that version, and the record goes;
//  - otherwise the record, if any, is stale and goes.
struct StartOutcome {
  std::optional<std::string> failed_version;
  std::string error;
};
StartOutcome confirm_start(const std::string& profile, const std::string& own_exe, const std::string& running_version);

// The processes whose parent is this process (the web engine's helpers).
std::vector<pid_t> child_processes();

struct WatchTimes {
  int let_go_ms = 60000;     // for the old program to let go of the profile
  int probation_ms = 120000; // for the new program's page to start
  int settle_ms = 30000;     // for what the new program started to end after it
};

// Forks the watcher of steps 2 and 4, which waits for `wait_pids` and for the lock on `lock_path`.
// Empty when it started (its process id in `watcher`, when given); otherwise why not.
std::string start_after_exit(const Handover& handover, int hold, const std::string& lock_path,
                             const std::vector<pid_t>& wait_pids, const WatchTimes& times = {},
                             pid_t* watcher = nullptr);

}  // namespace update
