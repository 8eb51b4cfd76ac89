#include "host/core/supervision.hpp"

#include "host/core/processes.hpp"

namespace host {

SupervisorStep after_window_end(int wait_status, bool asked_to_end, bool on_probation, PageRecovery& recovery) {
  ProcessEnd end = process_end(wait_status);
  if (end.exited) return {SupervisorStep::Action::Exit, end.code, 0, {}};
  int sig = end.signal;
  if (asks_to_end(sig)) return {SupervisorStep::Action::Exit, 128 + sig, sig, {}};
  std::string what = "the terminal's window process was ended by signal " + std::to_string(sig);
  if (asked_to_end) return {SupervisorStep::Action::Exit, 128 + sig, 0, what + "; the terminal was asked to end"};
  RecoveryStep step = recovery.window_process_ended(sig);
  if (step.action == RecoveryStep::Action::GiveUp) {
    // A new version that keeps failing before it shows its page ends without the give-up message:
    // its watcher starts the installed version, whose page tells the clerk.
    if (on_probation)
      return {SupervisorStep::Action::Exit, 128 + sig, 0, step.log + "; the new version never showed its page"};
    return {SupervisorStep::Action::GiveUp, kGaveUpExitCode, 0, step.log};
  }
  return {SupervisorStep::Action::Restart, 0, 0, step.log};
}

}  // namespace host
