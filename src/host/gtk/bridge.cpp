// The host bridge's native half: page calls arrive as JSON text through a script message handler
// with reply and go to the platform-free bridge, which answers each exactly once; the answer goes
// back as JSON text that the page script unwraps. An answer for a document that no longer shows
// (its web process ended, the page was loaded again) is dropped: the engine ends that message
// itself, and the document that shows now never receives it.
#include <jsc/jsc.h>

#include <optional>

#include "host/gtk/application_impl.hpp"
#include "host/core/asset_origin.hpp"
#include "host/gtk/ui_thread.hpp"

namespace host {
namespace {

constexpr const char* kHandlerName = "mervolantHost";

// The reply travels back on the UI thread whatever thread answers.
ReplySink make_sink(Application::Impl& app, WebKitScriptMessageReply* reply, JSCContext* js) {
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
  return reply_to_caller(
      *app.bridge, [](std::function<void()> fn) { run_on_ui_thread(std::move(fn)); },
      [holder](const std::string& text) {
        JSCValue* value = jsc_value_new_string(holder->js, text.c_str());
        webkit_script_message_reply_return_value(holder->reply, value);
        g_object_unref(value);
      });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer user_data) {
  auto& app = *static_cast<Application::Impl*>(user_data);
  try {
    PendingReply pending(make_sink(app, reply, jsc_value_get_context(value)));
    std::optional<std::string> text;
    if (jsc_value_is_string(value)) {
      // The whole text, NULs and all: a C string would end at the first NUL, and the size bound
      // would then judge only what comes before it.
      GBytes* bytes = jsc_value_to_string_as_bytes(value);
      gsize size = 0;
      const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
      text = data ? std::string(data, size) : std::string();
      if (bytes) g_bytes_unref(bytes);
    }
    app.bridge->receive(text, std::move(pending), app.self->handle());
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
  if (!app.view || !app.bridge->listens(event)) return;
  std::string event_json = nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string script = "window.__mervolantHostEmit && window.__mervolantHostEmit(" + event_json + "," +
                       payload_json + ");";
  webkit_web_view_evaluate_javascript(app.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace host
