#pragma once
// Inside of the framework, shared by its GTK/WebKit glue files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "host/gtk/application.hpp"
#include "host/core/instance_lock.hpp"
#include "host/core/page_bridge.hpp"
#include "host/core/page_recovery.hpp"

namespace host {

struct Application::Impl {
  FrameworkConfig config;
  std::string data_dir;
  std::string cache_dir;
  InstanceLock lock;

  Application* self = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<PageBridge> bridge;  // the document that shows, its listeners, and every page call
  PageRecovery recovery;               // what an ended web process leads to
  int exit_code = 0;                   // what `run` returns once the window has gone
};

// Glue entry points, each in its own file.
void register_asset_scheme(WebKitWebContext* context, const AssetStore* assets);
void install_host_bridge(Application::Impl& app, WebKitUserContentManager* ucm);
void create_main_window(Application::Impl& app);
// Connects the end of the view's web process to the recovery policy.
void watch_web_process(Application::Impl& app);

}  // namespace host
