// The host bridge's native half: page calls arrive as JSON text through a script message handler
// with reply; each passes the permission gate, then the event family or the command handler, and is
// answered exactly once with JSON text that the page script unwraps.
#include <jsc/jsc.h>

#include "host/gtk/application_impl.hpp"
#include "host/core/asset_origin.hpp"
#include "host/core/framework_permissions.hpp"
#include "host/gtk/ui_thread.hpp"

namespace host {
namespace {

constexpr const char* kHandlerName = "mervolantHost";


// The reply travels back on the UI thread whatever thread answers.
ReplySink make_sink(WebKitScriptMessageReply* reply, JSCContext* js) {
  // Holding a reference keeps the page's promise open until we answer.
  struct Holder {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    Holder(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    }
  };
  auto holder = std::make_shared<Holder>(reply, js);
  return [holder](CommandReply answer) {
    std::string text = encode_reply(answer);
    run_on_ui_thread([holder, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(holder->js, text.c_str());
      webkit_script_message_reply_return_value(holder->reply, value);
      g_object_unref(value);
    });
  };
}

void handle_event_family(Application::Impl& app, PageCall& call, std::string_view command) {
  const auto& args = call.args;
  std::string event = args.is_object() && args.contains("event") && args["event"].is_string()
                          ? args["event"].get<std::string>()
                          : std::string();
  if (event.empty()) {
    call.reply.send(CommandReply::failure("invalid args `event` for command `" + call.name + "`: missing event name"));
    return;
  }
  if (command == "listen") app.listened.insert(event);
  else app.listened.erase(event);
  call.reply.send(CommandReply::success());
}

void dispatch_call(Application::Impl& app, PageCall& call) {
  PageOrigin origin = classify_origin(app.committed_uri);
  if (!app.config.gate->allows(call.name, call.window_label, origin)) {
    call.reply.send(CommandReply::failure(not_allowed_text(call.name)));
    return;
  }
  std::string family_prefix = std::string(kEventFamily) + ".";
  if (call.name.rfind(family_prefix, 0) == 0) {
    std::string command = call.name.substr(family_prefix.size());
    if (command == "listen" || command == "unlisten") return handle_event_family(app, call, command);
    call.reply.send(CommandReply::failure(not_found_text(call.name)));
    return;
  }
  CallContext ctx{app.self->handle(), AppWindow(app.self, call.window_label)};
  bool taken = app.handler && app.handler(call, ctx);
  if (!taken) call.reply.send(CommandReply::failure(not_found_text(call.name)));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer user_data) {
  auto& app = *static_cast<Application::Impl*>(user_data);
  try {
    PageCall call;
    call.window_label = app.config.window.label;
    call.reply = PendingReply(make_sink(reply, jsc_value_get_context(value)));
    if (!jsc_value_is_string(value)) {
      call.reply.send(CommandReply::failure("malformed call"));
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      call.reply.send(CommandReply::failure("malformed call"));
      return TRUE;
    }
    call.name = msg["cmd"].get<std::string>();
    if (msg.contains("args") && !msg["args"].is_null()) call.args = msg["args"];
    dispatch_call(app, call);
  } catch (const std::exception& e) {
    // The PendingReply, if it got made, answers from its destructor.
    g_warning("page call failed: %s", e.what());
  } catch (...) {
    g_warning("page call failed");
  }
  return TRUE;
}

}  // namespace

void install_host_bridge(Application::Impl& app, WebKitUserContentManager* ucm) {
  std::string allow = std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(app.config.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_message), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
}

void Application::emit_on_ui_thread(const std::string& event, const std::string& payload_json) {
  Impl& app = *impl_;
  if (!app.view || !app.listened.count(event)) return;
  std::string event_json = nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string script = "window.__mervolantHostEmit && window.__mervolantHostEmit(" + event_json + "," +
                       payload_json + ");";
  webkit_web_view_evaluate_javascript(app.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace host
