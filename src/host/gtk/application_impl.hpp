#pragma once
// Inside of the framework, shared by its GTK/WebKit glue files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "host/gtk/application.hpp"
#include "host/linux/instance_lock.hpp"
#include "host/core/page_bridge.hpp"
#include "host/core/page_recovery.hpp"
#include "host/core/page_start.hpp"
#include "host/core/page_watch.hpp"
#include "host/linux/supervisor.hpp"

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
  SupervisorLink link;                 // to the supervisor, when one started this process
  bool restarted = false;              // the first load is a restart
  PageWatch watch;                     // whether the page still answers
  bool ending_unanswered = false;      // its web process is being ended for not answering
  std::atomic<bool> page_started{false};  // its start has been reported since the host last loaded it
  guint start_bound = 0;               // the timer of the page's start
  std::string start_uri;               // what the start loads
  StartStorageWatch start_storage;     // the storage processes seen as the page starts
  guint start_watch = 0;               // the timer that looks at them
  int start_reloads = 0;               // loads made again in this start for a storage process that ended
  int exit_code = 0;                   // what `run` returns once the window has gone
};

// Glue entry points, each in its own file.
void register_asset_scheme(WebKitWebContext* context, const AssetStore* assets);
void install_host_bridge(Application::Impl& app, WebKitUserContentManager* ucm);
void create_main_window(Application::Impl& app);
// Connects the end of the view's web process to the recovery policy, and watches whether it answers.
void watch_web_process(Application::Impl& app);
// Loads `uri` into the view as the host's own load of the page, under the start bound.
void load_page(Application::Impl& app, const std::string& uri);
// Ends the program with a message of its own: the window goes, the profile is let go at once (a
// start that the clerk makes now opens a working terminal rather than pointing at this one), the
// clerk reads `text` (also on standard error), and `run` returns `code`. UI thread only.
void end_with_message(Application::Impl& app, const char* text, int code);

}  // namespace host
