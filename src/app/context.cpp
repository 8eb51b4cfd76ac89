/*
 * Turns the build's embedded files into the one AppContext the program runs on. build_app_context
 * initialises libsodium, parses the configuration, and checks the single update endpoint, the
 * update key and the version. It then wraps the page assets, collects the icons, adds the app's
 * own permission manifest to the framework's tables and resolves the main capability into the
 * gate. framework() hands these pieces to the window. Its assets and gate are borrowed pointers,
 * valid only while the context lives. A missing embedded file or a malformed field throws.
 */
#include "app/context.hpp"

#include <sodium.h>

#include <stdexcept>

#include "host/core/framework_permissions.hpp"
#include "app/build_config.hpp"
#include "app/embedded.hpp"
#include "update/minisign.hpp"

namespace app {

using nlohmann::json;

// Each at() throws when a key is absent, and get() throws when the value's type differs, so a
// partial configuration never yields an AppConfiguration.
AppConfiguration parse_configuration(const json& conf) {
  AppConfiguration c;
  c.product_name = conf.at("productName").get<std::string>();
  c.version = conf.at("version").get<std::string>();
  c.identifier = conf.at("identifier").get<std::string>();
  const json& windows = conf.at("windows");
  // An object, an empty list or a list of two windows is refused here, before any window field is
  // read.
  if (!windows.is_array() || windows.size() != 1) throw std::runtime_error("the configuration must name exactly one window");
  const json& w = windows.at(0);
  c.window.label = w.at("label").get<std::string>();
  c.window.page = w.at("page").get<std::string>();
  c.window.title = w.at("title").get<std::string>();
  c.window.width = w.at("width").get<int>();
  c.window.height = w.at("height").get<int>();
  // Developer tools follow the build constant, never the configuration file.
  c.window.developer_tools = kDeveloperTools;
  c.page_folder = conf.at("build").at("pageFolder").get<std::string>();
  c.icons = conf.at("bundle").at("icons").get<std::vector<std::string>>();
  const json& up = conf.at("plugins").at("updater");
  c.updater.endpoints = up.at("endpoints").get<std::vector<std::string>>();
  c.updater.pubkey = up.at("pubkey").get<std::string>();
  c.updater.install_mode = up.at("windows").at("installMode").get<std::string>();
  return c;
}

// Copies the settings, but only points at the assets and gate, which stay owned by this context.
host::FrameworkConfig AppContext::framework() const {
  host::FrameworkConfig f;
  f.identifier = config.identifier;
  f.window = config.window;
  f.assets = assets.get();
  f.gate = gate.get();
  f.bridge_script = bridge_script;
  f.icon_pngs = icon_pngs;
  return f;
}

namespace {

// Turns an absent embedded file into an exception that names it.
std::string_view required_file(std::string_view name) {
  auto f = embedded::file(name);
  if (!f) throw std::runtime_error("embedded file missing: " + std::string(name));
  return *f;
}

}  // namespace

std::string configured_identifier() {
  return json::parse(required_file("app.conf.json")).at("identifier").get<std::string>();
}

std::unique_ptr<AppContext> build_app_context(std::span<const host::AssetEntry> assets) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  auto ctx = std::make_unique<AppContext>();
  ctx->config = parse_configuration(json::parse(required_file("app.conf.json")));
  if (ctx->config.updater.endpoints.size() != 1) throw std::runtime_error("the update settings must name one endpoint");
  // An empty text means the key passed the check; any other text becomes the exception's message.
  if (auto err = update::check_minisign_pubkey(ctx->config.updater.pubkey); !err.empty()) throw std::runtime_error(err);

  ctx->assets = std::make_unique<host::AssetStore>(assets);
  // An icon missing from the embedded files is skipped, not fatal.
  for (const auto& icon : ctx->config.icons)
    if (auto png = embedded::file(icon)) ctx->icon_pngs.emplace_back(png->begin(), png->end());

  ctx->package = PackageRecord{"Mervolant", update::parse_semver(kVersion), "VOSK", "Mervolant Purchase Receiving Terminal",
                               "vosk-receive"};
  if (ctx->config.version != kVersion) throw std::runtime_error("configuration and build disagree on the version");

  ctx->tables = host::framework_permission_tables();
  // The app's own manifest must be in the tables before the capability is resolved against them
  // below.
  ctx->tables.emplace(std::string(host::kOwnTable),
                      host::parse_permission_manifest(json::parse(required_file("permissions/app.json"))));
  host::Capability main_window = host::parse_capability(json::parse(required_file("capabilities/main.json")));
  ctx->gate = std::make_unique<host::PermissionGate>(host::resolve_capability(ctx->tables, main_window));
  ctx->bridge_script = std::string(required_file("bridge.js"));
  return ctx;
}

}  // namespace app
