#pragma once
// The terminal's first process, which supervises the one that shows the window.
//
// The web engine ends the whole window process when one of its helpers dies before it has
// reported itself (a page process killed as it starts, a storage process killed twice in quick
// succession): no recovery inside that process can help. So the program starts as a small
// supervisor that holds the profile's instance lock for the whole run, starts the window process
// and waits on it; a window process that a failure ended is started again (supervision.hpp) on the
// same profile, from what the device keeps, with its page marked as a restart.
//
// The supervisor holds no page, no GTK and nothing that a crash could lose: only the lock and the
// count of ends. It is a small program of its own, built with this one and carried in it: the
// terminal's start reads the profile's name, then replaces itself with that program from memory,
// handing it the profile and this program's file. Each process the supervisor starts is this very
// program file started again (the file the terminal was started from, even when an install has
// put another under its name meanwhile), handed its start (the restart mark, the ends so far, the
// lock, or a message to show) as a record on an inherited socket whose peer is its parent:
// nothing reaches a process through arguments, settings or the environment, and a program
// started any other way finds no such record and is the terminal's start. Its messages (another
// terminal holds the profile, the give-up, a full disk) are shown by a process of their own. As
// the child-subreaper of everything the window process started, it ends what that left behind
// before it starts another or exits: a stopped or hung helper process is continued so that it
// can write what it holds and end, and killed once the settle time has passed. Only a process the
// window process named to be kept (the update's watcher) runs on. A supervisor that is killed
// takes its window process with it: the window process hears of it (its parent-death signal),
// continues its own children, stopped ones too, and ends, so that they see their connection go
// and end as well. The supervisor also collects each of its children as it ends, so that none
// is left as remains while the next window process runs.
//
// It starts no window on a profile whose file system is full (page_start.hpp): it shows the
// message of a full disk and ends with the code of a start that cannot bring the page up. A data
// folder that it cannot make, write or lock is told the same way (start_guard.hpp), with 101.
//
// Two terminals never share the profile: the lock is taken before the first window process and
// let go only when the supervisor ends, or earlier when the window process has said it is ending
// with a message on screen (then a new start may open the terminal while the message shows).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/linux/instance_lock.hpp"
#include "host/core/page_recovery.hpp"

namespace host {

// The window process's side of the report socket: what the supervisor must hear as it happens.
class SupervisorLink {
 public:
  SupervisorLink() = default;
  explicit SupervisorLink(int fd) : fd_(fd) {}
  // The page's web process ended: it counts toward the give-up.
  void page_ended() const;
  // The window has gone and a message shows before the process ends: let go of the profile now.
  void let_go() const;
  // `pid`, which this process started, is to outlive it and the supervisor.
  void keep(pid_t pid) const;
  bool connected() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What a process that the terminal started as a part of itself is to be.
struct ProcessStart {
  enum class Kind : std::uint8_t { Window = 1, Message = 2, Supervisor = 3 };
  Kind kind = Kind::Window;
  // A window process: its first load is the page marked as a restart; the page's recovery goes on
  // from the ends so far; the profile's lock is already held.
  bool restarted = false;
  PageRecovery recovery;
  InstanceLock lock;
  SupervisorLink link;
  // A message process: what it shows. The supervisor: the text for another terminal on the profile.
  std::string text;
  bool error = false;
  // The supervisor: the profile, and the program file (open, and its name) that it starts the
  // others from.
  std::string profile;
  std::string program_path;
  int program_fd = -1;
};

// In a process that the terminal started as a part of itself: its start, taken once (the socket
// is then closed on exec, so nothing this process starts inherits it). Nothing in a process
// started any other way: then descriptor 3 is not a socket with such a record waiting whose peer
// is the parent (or, for the supervisor, this very process before its exec), and this process is
// the terminal's start.
std::optional<ProcessStart> start_from_supervisor();

// The terminal's start: replaces this process with the supervisor program `image` (the bytes of
// an executable that calls supervise() with what start_from_supervisor() gives), which supervises
// `profile` and starts the others from this program's own file. A small program of its own keeps
// the supervisor's memory to its own few pages, where this program would carry the web engine's
// libraries for the whole run. Returns only when it could not (e.g. a system that runs no
// program from memory), saying why; the caller then supervises from this process.
std::string start_supervisor_program(std::string_view image, const std::string& profile,
                                     const std::string& already_open_text);

struct SupervisorSetup {
  std::string profile;  // the profile folder (created 0700), which holds the instance lock
  // The start cannot go on (the profile cannot be made or locked): says why; the code is 101.
  std::function<void(const std::string& why)> start_failed;
  std::string already_open_text;  // another terminal holds the profile
  // Whether this program is a new version still on probation after an install.
  std::function<bool()> on_probation;
  int settle_ms = 5000;           // for helpers left behind to end on their own
  // The free space of the profile's file system, in bytes; the system's when empty.
  std::function<std::uint64_t(const std::string& folder)> free_bytes;
  PageRecovery::Clock clock = &std::chrono::steady_clock::now;
  // The program file the window and message processes start from, open, and its name; this
  // process's own file when -1.
  int program_fd = -1;
  std::string program_path;
  // Tests: runs each started process here, in a fork of this process, in place of starting the
  // program file again; gives its exit code.
  std::function<int(ProcessStart&)> run_here;
};

// Runs the terminal; returns its exit code, or ends the process by the signal that ended the
// window process when that signal asks a program to end.
int supervise(const SupervisorSetup& setup);

// Makes `path` and its parents, and makes it private (0700) even when an older one was looser.
// Empty on success, else why not.
std::string ensure_private_folder(const std::string& path);

}  // namespace host
