/*
 * Each page call is answered once: PendingReply shares a sink and a done flag, send lets only the
 * first answer through, and a reply that is dropped unanswered and not abandoned rejects its call.
 * encode_reply writes the bridge's JSON.
 */
#include "host/core/page_call.hpp"

namespace host {

PendingReply::PendingReply(ReplySink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

PendingReply::~PendingReply() {
  if (state_ && !state_->done.load()) send(CommandReply::failure(kUnansweredText));
}

bool PendingReply::send(CommandReply reply) {
  // exchange sets done and returns its old value, so of two racing senders only one sees false and
  // reaches the sink; a moved-from reply has a null state_ and sends nothing.
  if (!state_ || state_->done.exchange(true)) return false;
  if (state_->sink) state_->sink(std::move(reply));
  return true;
}

bool PendingReply::answered() const { return !state_ || state_->done.load(); }

void PendingReply::abandon() {
  if (state_) state_->done.store(true);
}

std::string encode_reply(const CommandReply& reply) {
  if (reply.ok && !reply.value_text.empty()) return "{\"ok\":true,\"value\":" + reply.value_text + "}";
  nlohmann::json out = nlohmann::json::object();
  out["ok"] = reply.ok;
  if (reply.ok) out["value"] = reply.value;
  else out["error"] = reply.error;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace host
