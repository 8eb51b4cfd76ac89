#pragma once
// Our web-view application framework: one GTK window with a WebKit view that shows the embedded
// page, the host bridge through which the page calls commands, the permission gate in front of it,
// shared state by type, and events from native code to the page.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/assets.hpp"
#include "host/page_call.hpp"
#include "host/permissions.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace host {

class Application;

struct WindowSettings {
  std::string label = "main";
  std::string page = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool focus = true;
  bool developer_tools = false;
};

struct FrameworkConfig {
  std::string identifier;             // names the per-user data folder
  WindowSettings window;
  const AssetStore* assets = nullptr;
  const PermissionGate* gate = nullptr;
  std::string bridge_script;          // injected at document start in our own pages
  std::vector<std::vector<uint8_t>> icon_pngs;
};

// Usable from any thread for as long as the process runs.
class ApplicationHandle {
 public:
  explicit ApplicationHandle(Application* app = nullptr) : app_(app) {}
  // Sends an event to every page listener of that name; posted to the UI thread, order kept.
  void emit_to_page(const std::string& event, nlohmann::json payload) const;
  template <class T>
  std::shared_ptr<T> shared_state() const;
  Application* application() const { return app_; }

 private:
  Application* app_;
};

// The calling page's window. Its web view may be touched on the UI thread only.
class AppWindow {
 public:
  AppWindow(Application* app, std::string label) : app_(app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  WebKitWebView* web_view_on_ui_thread() const;

 private:
  Application* app_;
  std::string label_;
};

struct CallContext {
  ApplicationHandle app;
  AppWindow window;
};

// Takes a call that passed the gate. Returns false when the name is not one of its commands; the
// framework then answers "Command <name> not found". When it returns true it has answered the call
// or moved its reply into work that will.
using CommandHandler = std::function<bool(PageCall&, const CallContext&)>;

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
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(state));
    return *this;
  }
  AppBuilder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // Opens the display, the data folder (created 0700) and its instance lock. Throws BuildError or
  // AlreadyRunning. The returned application lives until the process ends.
  Application* build(FrameworkConfig config);

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  CommandHandler handler_;
};

class Application {
 public:
  // Creates the window and runs the main loop until the window is closed. Returns the exit code.
  // Throws WindowSetupError when the window or its web view cannot be made.
  int run();

  std::shared_ptr<void> state_by_type(std::type_index t) const;
  void emit_on_ui_thread(const std::string& event, const std::string& payload_json);
  WebKitWebView* main_view() const;

  struct Impl;
  explicit Application(std::unique_ptr<Impl> impl);
  ~Application();

 private:
  std::unique_ptr<Impl> impl_;
};

template <class T>
std::shared_ptr<T> ApplicationHandle::shared_state() const {
  return std::static_pointer_cast<T>(app_->state_by_type(std::type_index(typeid(T))));
}

}  // namespace host
