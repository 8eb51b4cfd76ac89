#include "host/gtk/application.hpp"

#include <glib/gstdio.h>

#include "host/gtk/application_impl.hpp"
#include "host/gtk/native_message.hpp"
#include "host/gtk/ui_thread.hpp"

namespace host {

bool driven_build() {
#ifdef MERVOLANT_AUTOMATION
  return true;
#else
  return false;
#endif
}

Application* AppBuilder::build(FrameworkConfig config) {
  // No arguments reach GTK: the terminal reads no command line.
  if (!gtk_init_check(nullptr, nullptr)) throw BuildError("cannot open the display");

  auto impl = std::make_unique<Application::Impl>();
  impl->config = std::move(config);
  impl->data_dir = std::string(g_get_user_data_dir()) + "/" + impl->config.identifier;
  impl->cache_dir = std::string(g_get_user_cache_dir()) + "/" + impl->config.identifier;
  impl->bridge = std::make_unique<PageBridge>(impl->config.window.label, impl->config.gate, std::move(handler_));

  if (auto err = ensure_private_folder(impl->data_dir); !err.empty()) throw BuildError(err);
  if (supervised_) {
    // The profile opens only with its lock in hand, whatever the start record says.
    if (!holds_instance_lock(impl->data_dir, start_.lock.fd))
      throw BuildError("the start handed no lock held on " + impl->data_dir + "; not opening it");
    impl->lock = start_.lock;
    impl->recovery = start_.recovery;
    impl->link = start_.link;
    impl->restarted = start_.restarted;
  } else {
    switch (acquire_instance_lock(impl->data_dir, impl->lock)) {
      case LockResult::Acquired: break;
      case LockResult::HeldByAnother: throw AlreadyRunning(impl->data_dir);
      case LockResult::Failed: throw BuildError(impl->lock.error);
    }
  }
  // The cache is only a cache: a failure there must not stop the terminal. It is kept private as
  // the profile is (what the engine keeps there tells which servers the terminal talks to).
  if (auto err = ensure_private_folder(impl->cache_dir); !err.empty()) g_warning("%s", err.c_str());

  auto* manager = webkit_website_data_manager_new("base-data-directory", impl->data_dir.c_str(),
                                                  "base-cache-directory", impl->cache_dir.c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  register_asset_scheme(impl->context, impl->config.assets);

  auto* app = new Application(std::move(impl));  // lives until the process ends
  return app;
}

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }
Application::~Application() = default;

int Application::run() {
  create_main_window(*impl_);
  gtk_main();
  return impl_->exit_code;
}

ApplicationHandle Application::handle() {
  return ApplicationHandle(
      [this](const std::string& event, std::string payload_json) {
        run_on_ui_thread([this, event, text = std::move(payload_json)] { emit_on_ui_thread(event, text); });
      },
      [this](const std::string& event, std::string payload_json) { emit_on_ui_thread(event, payload_json); });
}

WebKitWebView* Application::web_view_for(const AppWindow& window) const {
  return impl_->bridge->shows(window) ? impl_->view : nullptr;
}

void Application::request_close() {
  run_on_ui_thread([this] {
    if (impl_->window) gtk_window_close(GTK_WINDOW(impl_->window));
  });
}

const std::string& Application::data_dir() const { return impl_->data_dir; }

void end_with_message(Application::Impl& app, const char* text, int code) {
  if (!app.window) return;  // closed meanwhile: the program is ending anyway
  try {
    gtk_widget_hide(app.window);
    release_instance_lock(app.lock);
    app.link.let_go();
    show_native_message(text, MessageKind::Error);
  } catch (...) {
  }
  app.exit_code = code;
  GtkWidget* window = app.window;
  app.window = nullptr;  // a close asked for meanwhile finds no window
  gtk_widget_destroy(window);  // ends the main loop
}

}  // namespace host
