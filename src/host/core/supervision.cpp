#include "host/core/supervision.hpp"

#include <signal.h>
#include <sys/wait.h>

namespace host {

bool asks_to_end(int signal) { return signal == SIGTERM || signal == SIGINT || signal == SIGHUP; }

SupervisorStep after_window_end(int wait_status, bool asked_to_end, bool on_probation, PageRecovery& recovery) {
  if (WIFEXITED(wait_status)) return {SupervisorStep::Action::Exit, WEXITSTATUS(wait_status), 0, {}};
  int sig = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : SIGKILL;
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
