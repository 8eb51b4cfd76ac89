/*
 * Decides, after each end of the page's web process or of the window's process, whether to load
 * the page again or give up. Both kinds of end feed one deque of recent end times through counted.
 */
#include "host/core/page_recovery.hpp"

#include <cstring>

namespace host {
namespace {

const char* reason_text(WebProcessEnd why) {
  switch (why) {
    case WebProcessEnd::Crashed: return "crashed";
    case WebProcessEnd::MemoryLimit: return "exceeded its memory limit";
    case WebProcessEnd::Requested: return "was ended on request";
    case WebProcessEnd::Unanswered: return "was ended as it had stopped answering";
  }
  return "ended";
}

}  // namespace

RecoveryStep PageRecovery::counted(const std::string& what, const char* reload_log, const char* give_up_log) {
  auto now = clock_();
  recent_.push_back(now);
  while (!recent_.empty() && now - recent_.front() >= kGiveUpWindow) recent_.pop_front();
  // gave_up_ stays set, so once three ends fall within the window, every later end gives up too.
  if (gave_up_ || static_cast<int>(recent_.size()) >= kGiveUpDeaths) {
    gave_up_ = true;
    return {RecoveryStep::Action::GiveUp, {}, what + "; " + give_up_log};
  }
  return {RecoveryStep::Action::Reload, kRestartedPageUri, what + "; " + reload_log};
}

RecoveryStep PageRecovery::web_process_ended(WebProcessEnd why) {
  return counted(std::string("the page's web process ") + reason_text(why), "loading the page again", kGaveUpLog);
}

RecoveryStep PageRecovery::window_process_ended(int signal) {
  std::string what = "the terminal's window process was ended by signal " + std::to_string(signal);
  // sigabbrev_np gives the name without its SIG prefix, or null for an unnamed number, which then
  // logs the number alone.
  if (const char* name = ::sigabbrev_np(signal)) what += std::string(" (SIG") + name + ")";
  return counted(what, "starting it again", "the page kept ending; not starting it again");
}

}  // namespace host
