#include "host/gtk/application.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "host/gtk/application_impl.hpp"
#include "host/gtk/ui_thread.hpp"

namespace host {
namespace {

std::string ensure_private_folder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return "cannot create " + path + ": " + std::strerror(errno);
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) return "cannot create " + path + ": not a folder";
  // The profile holds the session token: keep it private even when an older folder was looser.
  if (g_chmod(path.c_str(), 0700) != 0) return "cannot protect " + path + ": " + std::strerror(errno);
  return {};
}

}  // namespace

Application* AppBuilder::build(FrameworkConfig config) {
  // No arguments reach GTK: the terminal reads no command line.
  if (!gtk_init_check(nullptr, nullptr)) throw BuildError("cannot open the display");

  auto impl = std::make_unique<Application::Impl>();
  impl->config = std::move(config);
  impl->data_dir = std::string(g_get_user_data_dir()) + "/" + impl->config.identifier;
  impl->cache_dir = std::string(g_get_user_cache_dir()) + "/" + impl->config.identifier;
  impl->bridge = std::make_unique<PageBridge>(impl->config.window.label, impl->config.gate, std::move(handler_));

  if (auto err = ensure_private_folder(impl->data_dir); !err.empty()) throw BuildError(err);
  switch (acquire_instance_lock(impl->data_dir, impl->lock)) {
    case LockResult::Acquired: break;
    case LockResult::HeldByAnother: throw AlreadyRunning(impl->data_dir);
    case LockResult::Failed: throw BuildError(impl->lock.error);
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

}  // namespace host
