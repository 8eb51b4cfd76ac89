#include "host/core/page_recovery.hpp"

namespace host {
namespace {

const char* reason_text(WebProcessEnd why) {
  switch (why) {
    case WebProcessEnd::Crashed: return "crashed";
    case WebProcessEnd::MemoryLimit: return "exceeded its memory limit";
    case WebProcessEnd::Requested: return "was ended on request";
  }
  return "ended";
}

}  // namespace

RecoveryStep PageRecovery::web_process_ended(WebProcessEnd why) {
  auto now = clock_();
  recent_.push_back(now);
  while (!recent_.empty() && now - recent_.front() >= kGiveUpWindow) recent_.pop_front();
  std::string what = std::string("the page's web process ") + reason_text(why);
  if (gave_up_ || static_cast<int>(recent_.size()) >= kGiveUpDeaths) {
    gave_up_ = true;
    return {RecoveryStep::Action::GiveUp, {}, what + "; " + kGaveUpLog};
  }
  return {RecoveryStep::Action::Reload, kRestartedPageUri, what + "; loading the page again"};
}

}  // namespace host
