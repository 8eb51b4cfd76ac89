#pragma once
// What the supervisor makes of the end of the window's process (supervisor.hpp). GTK-free.
//
//  - It exited: its code is the terminal's (0 closed, 101 could not start, 102 gave up on its page,
//    103 its page could not start), and the supervisor ends with it.
//  - A signal that asks a program to end (SIGTERM, SIGINT, SIGHUP: a logout, a shutdown, Ctrl+C)
//    ended it, or the supervisor itself was asked to end: the terminal ends the same way.
//  - Any other signal ended it (the engine's abort of SIGTRAP or SIGABRT, a crash, the
//    out-of-memory killer's SIGKILL): a failure. The page's recovery policy decides, counting it
//    with the ends of the page's process: a new window process on the same profile, from what
//    the device keeps, or the give-up. A new version on probation after an install is met by the
//    same rule (a page process that dies as it first appears costs it one restart, as it would a
//    running version); where the rule gives up on it, it ends without the give-up message, and
//    the update's watcher starts the installed version again.
#include <string>

#include "host/core/page_recovery.hpp"
#include "host/core/processes.hpp"

namespace host {

struct SupervisorStep {
  enum class Action { Exit, Restart, GiveUp } action;
  int exit_code = 0;    // when Exit and `end_signal` is 0
  int end_signal = 0;   // when Exit: end by this signal, as the window's process did
  std::string log;      // a line for standard error, or empty
};

// `wait_status` as waitpid gives it; `asked_to_end` when the supervisor was asked to end;
// `on_probation` when this program is a new version that has not yet shown its page.
SupervisorStep after_window_end(int wait_status, bool asked_to_end, bool on_probation, PageRecovery& recovery);

// The signals that ask a program to end rather than tell of a failure: asks_to_end (processes.hpp).

}  // namespace host
