#pragma once
// What the program hands the web-view framework at start: its identity (the per-user data folder),
// the one window, the embedded page, the permission gate and the bridge script. GTK-free, so the
// start-up code that builds it needs no display and no toolkit headers.
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/assets.hpp"
#include "host/core/permissions.hpp"

namespace host {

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

}  // namespace host
