#include "host/core/page_bridge.hpp"

#include "host/core/framework_permissions.hpp"

namespace host {

PageBridge::PageBridge(std::string window_label, const PermissionGate* gate, CommandHandler handler)
    : label_(std::move(window_label)), gate_(gate), handler_(std::move(handler)) {}

void PageBridge::document_committed(std::string uri) {
  committed_uri_ = std::move(uri);
  listened_.clear();
  ++document_;
}

void PageBridge::document_gone() {
  committed_uri_.clear();  // no origin: every call is refused until a document commits
  listened_.clear();
  ++document_;
}

void PageBridge::receive(const std::optional<std::string>& text, PendingReply reply, const ApplicationHandle& app) {
  PageCall call;
  call.window_label = label_;
  call.reply = std::move(reply);
  nlohmann::json msg = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  if (!text || msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    call.reply.send(CommandReply::failure(kMalformedCallText));
    return;
  }
  call.name = msg["cmd"].get<std::string>();
  if (msg.contains("args") && !msg["args"].is_null()) call.args = msg["args"];
  dispatch(call, app);
}

void PageBridge::dispatch(PageCall& call, const ApplicationHandle& app) {
  if (!gate_ || !gate_->allows(call.name, call.window_label, classify_origin(committed_uri_))) {
    call.reply.send(CommandReply::failure(not_allowed_text(call.name)));
    return;
  }
  std::string family_prefix = std::string(kEventFamily) + ".";
  if (call.name.rfind(family_prefix, 0) == 0) {
    std::string command = call.name.substr(family_prefix.size());
    if (command == "listen" || command == "unlisten") return event_family(call, command);
    call.reply.send(CommandReply::failure(not_found_text(call.name)));
    return;
  }
  CallContext ctx{app, AppWindow(label_, document_)};
  bool taken = handler_ && handler_(call, ctx);
  if (!taken) call.reply.send(CommandReply::failure(not_found_text(call.name)));
}

void PageBridge::event_family(PageCall& call, const std::string& command) {
  const auto& args = call.args;
  std::string event = args.is_object() && args.contains("event") && args["event"].is_string()
                          ? args["event"].get<std::string>()
                          : std::string();
  if (event.empty()) {
    call.reply.send(CommandReply::failure("invalid args `event` for command `" + call.name + "`: missing event name"));
    return;
  }
  if (command == "listen") listened_.insert(event);
  else listened_.erase(event);
  call.reply.send(CommandReply::success());
}

ReplySink reply_to_caller(const PageBridge& bridge, std::function<void(std::function<void()>)> post,
                          std::function<void(const std::string&)> deliver) {
  AppWindow caller(bridge.window_label(), bridge.document());
  const PageBridge* shown = &bridge;
  return [shown, caller, post = std::move(post), deliver = std::move(deliver)](CommandReply answer) {
    post([shown, caller, deliver, text = encode_reply(answer)] {
      if (shown->shows(caller)) deliver(text);
    });
  };
}

}  // namespace host
