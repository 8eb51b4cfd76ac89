/*
 * Takes page messages on the UI thread and answers each with a failure here or hands its reply on
 * with the call. receive bounds the size, parses within the depth bound and extracts cmd and args;
 * dispatch checks the gate against the committed document's origin, serves event.listen and
 * event.unlisten itself, and passes the rest to the handler. document_committed and document_gone
 * reset the listeners and bump the document number that reply_to_caller compares before
 * delivering.
 */
#include "host/core/page_bridge.hpp"

#include "host/core/framework_permissions.hpp"
#include "host/core/outside_input.hpp"

namespace host {

std::string too_large_text() { return "message refused: larger than " + std::to_string(kMaxMessageBytes) + " bytes"; }
std::string too_deep_text() {
  return "message refused: nested deeper than " + std::to_string(kMaxMessageDepth) + " levels";
}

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
  // A missing text, from a message that was no string, skips the size check and is read as
  // malformed below.
  if (text && text->size() > kMaxMessageBytes) {
    call.reply.send(CommandReply::failure(too_large_text()));
    return;
  }
  BoundedJson msg = text ? parse_bounded_json(*text, kMaxMessageDepth) : BoundedJson{{}, JsonRefusal::Malformed};
  // Too deep gets its own text; any other refusal falls into the malformed-call answer below.
  if (msg.refusal == JsonRefusal::TooDeep) {
    call.reply.send(CommandReply::failure(too_deep_text()));
    return;
  }
  auto cmd = msg.value.is_object() ? msg.value.find("cmd") : msg.value.end();
  if (msg.refusal != JsonRefusal::None || !msg.value.is_object() || cmd == msg.value.end() || !cmd->is_string()) {
    call.reply.send(CommandReply::failure(kMalformedCallText));
    return;
  }
  call.name = std::move(cmd->get_ref<std::string&>());
  // Moved, never copied: the call takes the page's value as it was read.
  if (auto args = msg.value.find("args"); args != msg.value.end() && !args->is_null()) call.args = std::move(*args);
  dispatch(call, app);
}

void PageBridge::dispatch(PageCall& call, const ApplicationHandle& app) {
  // Without a gate every call is refused; the origin comes from the committed URI, never from the
  // message.
  if (!gate_ || !gate_->allows(call.name, call.window_label, classify_origin(committed_uri_))) {
    call.reply.send(CommandReply::failure(not_allowed_text(call.name)));
    return;
  }
  std::string family_prefix = std::string(kEventFamily) + ".";
  // rfind at position 0 is a prefix test: "event.listen" gives command "listen", and any other
  // event.* name is not found.
  if (call.name.rfind(family_prefix, 0) == 0) {
    std::string command = call.name.substr(family_prefix.size());
    if (command == "listen" || command == "unlisten") return event_family(call, command);
    call.reply.send(CommandReply::failure(not_found_text(call.name)));
    return;
  }
  // The context carries this document's number, so a later answer can be matched to the document
  // that asked.
  CallContext ctx{app, AppWindow(label_, document_)};
  bool taken = handler_ && handler_(call, ctx);
  if (!taken) call.reply.send(CommandReply::failure(not_found_text(call.name)));
}

void PageBridge::event_family(PageCall& call, const std::string& command) {
  const auto& args = call.args;
  auto given = args.is_object() ? args.find("event") : args.end();
  auto refuse = [&](const std::string& detail) {
    call.reply.send(
        CommandReply::failure("invalid args `event` for command `" + call.name + "`: " + detail));
  };
  if (given == args.end() || !given->is_string() || given->get_ref<const std::string&>().empty())
    return refuse("missing event name");
  const std::string& event = given->get_ref<const std::string&>();
  if (event.size() > kMaxEventNameBytes)
    return refuse("an event name has at most " + std::to_string(kMaxEventNameBytes) + " bytes");
  if (command == "listen") {
    // Listening again to a name already held is accepted even at the limit; only a new name beyond
    // it is refused.
    if (!listened_.count(event) && listened_.size() >= kMaxListenedEvents)
      return refuse("the page listens to " + std::to_string(kMaxListenedEvents) + " events already");
    listened_.insert(event);
  } else {
    // Unlistening a name not held still succeeds.
    listened_.erase(event);
  }
  call.reply.send(CommandReply::success());
}

ReplySink reply_to_caller(const PageBridge& bridge, std::function<void(std::function<void()>)> post,
                          std::function<void(const std::string&)> deliver) {
  // The caller is captured now, while the calling document shows, not when the answer comes.
  AppWindow caller(bridge.window_label(), bridge.document());
  const PageBridge* shown = &bridge;
  return [shown, caller, post = std::move(post), deliver = std::move(deliver)](CommandReply answer) {
    post([shown, caller, deliver, text = encode_reply(answer)] {
      // Checked on the UI thread after posting: a commit or document_gone since the call changes
      // the number and drops the answer.
      if (shown->shows(caller)) deliver(text);
    });
  };
}

}  // namespace host
