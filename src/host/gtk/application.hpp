#pragma once
// Our web-view application framework: one GTK window with a WebKit view that shows the embedded
// page, the host bridge through which the page calls commands, the permission gate in front of it,
// and events from native code to the page.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/app_handle.hpp"
#include "host/core/framework_config.hpp"
#include "host/core/page_call.hpp"
#include "host/core/permissions.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace host {

class Application;

// Start-up failures, each ending the process with 101 in `run`.
class BuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class WindowSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Another instance holds the data folder.
class AlreadyRunning : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AppBuilder {
 public:
  AppBuilder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // Opens the display, the data folder (created 0700) and its instance lock. Throws BuildError or
  // AlreadyRunning. The returned application lives until the process ends.
  Application* build(FrameworkConfig config);

 private:
  CommandHandler handler_;
};

class Application {
 public:
  // Creates the window and runs the main loop until the window is closed. Returns the exit code:
  // 0, or kGaveUpExitCode when the page's web process kept ending.
  // Throws WindowSetupError when the window or its web view cannot be made.
  int run();

  // The handle that native services keep to send events to the page.
  ApplicationHandle handle();
  void emit_on_ui_thread(const std::string& event, const std::string& payload_json);
  // The window's web view while the document that made a call shows, else null. UI thread only.
  WebKitWebView* web_view_for(const AppWindow& window) const;
  // Closes the main window as the clerk does (and so ends `run`); callable from any thread.
  void request_close();
  // The per-user data folder (the web profile and the instance lock).
  const std::string& data_dir() const;

  struct Impl;
  explicit Application(std::unique_ptr<Impl> impl);
  ~Application();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
