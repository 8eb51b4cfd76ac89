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
#include "host/linux/supervisor.hpp"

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

// Whether this is the variant that a driver controls through the engine's inspector (tests only).
bool driven_build();

class AppBuilder {
 public:
  AppBuilder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // A window process that the supervisor started: the profile's lock is already held, and the
  // page's recovery goes on from the ends so far.
  AppBuilder& started_by(ProcessStart start) {
    start_ = std::move(start);
    supervised_ = true;
    return *this;
  }
  // Opens the display, the data folder (created 0700) and its instance lock (unless supervised).
  // Throws BuildError or AlreadyRunning. The returned application lives until the process ends.
  Application* build(FrameworkConfig config);

 private:
  CommandHandler handler_;
  ProcessStart start_;
  bool supervised_ = false;
};

class Application {
 public:
  // Creates the window and runs the main loop until the window is closed. Returns the exit code:
  // 0, kGaveUpExitCode when the page's web process kept ending, kStartFailedExitCode when the page
  // could not start.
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
  // The page has reported its start; callable from any thread.
  void page_started();
  // The page could not open the device's storage as it started: the terminal ends with its
  // message. False, and nothing done, once the page's start is over. Callable from any thread.
  bool storage_unavailable();

  struct Impl;
  explicit Application(std::unique_ptr<Impl> impl);
  ~Application();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
