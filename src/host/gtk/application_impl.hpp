#pragma once
// Inside of the framework, shared by its GTK/WebKit glue files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>

#include "host/gtk/application.hpp"
#include "host/core/instance_lock.hpp"

namespace host {

struct Application::Impl {
  FrameworkConfig config;
  CommandHandler handler;
  std::string data_dir;
  std::string cache_dir;
  InstanceLock lock;

  Application* self = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string committed_uri;         // the page that is showing; decides the origin of every call
  std::set<std::string> listened;    // event names the current page subscribed to
};

// Glue entry points, each in its own file.
void register_asset_scheme(WebKitWebContext* context, const AssetStore* assets);
void install_host_bridge(Application::Impl& app, WebKitUserContentManager* ucm);
void create_main_window(Application::Impl& app);

}  // namespace host
