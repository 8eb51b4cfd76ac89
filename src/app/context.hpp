#pragma once
// The program's fixed setup, built once at start from what the build embedded: identity, the one
// window, update settings, package record, icons, the page and the permission gate.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/assets.hpp"
#include "host/core/framework_config.hpp"
#include "host/core/permissions.hpp"
#include "update/update_settings.hpp"
#include "update/version.hpp"

namespace app {

struct PackageRecord {
  std::string name;
  update::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  host::WindowSettings window;
  std::string page_folder;
  std::vector<std::string> icons;
  update::UpdateSettings updater;
};

// Reads the embedded configuration file. Throws on a missing or malformed field.
AppConfiguration parse_configuration(const nlohmann::json& conf);

struct AppContext {
  AppConfiguration config;
  std::unique_ptr<host::AssetStore> assets;
  std::vector<std::vector<uint8_t>> icon_pngs;
  PackageRecord package;
  host::PermissionTables tables;
  std::unique_ptr<host::PermissionGate> gate;
  std::string bridge_script;

  host::FrameworkConfig framework() const;
};

// The program's identifier, which names its profile folder, read alone from the embedded
// configuration. Throws when it is missing.
std::string configured_identifier();

// Builds the context from the embedded files. Throws when something the program needs is missing
// or malformed (configuration, version, update key, permissions); a missing icon is not fatal.
// The update key is checked as the update service reads it (update::check_minisign_pubkey).
std::unique_ptr<AppContext> build_app_context(std::span<const host::AssetEntry> assets);

}  // namespace app
