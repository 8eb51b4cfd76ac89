#pragma once
// The program's fixed setup, built once at start from what the build embedded: identity, the one
// window, update settings, package record, icons, the page and the permission gate.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/gtk/application.hpp"
#include "host/core/assets.hpp"
#include "host/core/permissions.hpp"

namespace app {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};
// Throws std::invalid_argument when `text` is not a semantic version.
SemVer parse_semver(std::string_view text);

struct UpdateSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;        // minisign public key file, base64
  std::string install_mode;  // "passive"
  nlohmann::ordered_json to_json() const;
};

// Empty when `pubkey` is the base64 form of a minisign public key file (a comment line ending in
// the key id, 1 to 16 hexadecimal digits as minisign writes it, then the base64 of "Ed" + 8-byte
// key id + 32-byte Ed25519 key); otherwise what is wrong with it.
std::string check_minisign_pubkey(std::string_view pubkey);

struct PackageRecord {
  std::string name;
  SemVer version;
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
  UpdateSettings updater;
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

// Builds the context from the embedded files. Throws when something the program needs is missing
// or malformed (configuration, version, update key, permissions); a missing icon is not fatal.
std::unique_ptr<AppContext> build_app_context(std::span<const host::AssetEntry> assets);

}  // namespace app
