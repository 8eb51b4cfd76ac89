#include "app/context.hpp"

#include <sodium.h>

#include <stdexcept>

#include "host/core/framework_permissions.hpp"
#include "app/build_config.hpp"
#include "app/embedded.hpp"

namespace app {

using nlohmann::json;

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? core.find('.', pos) : core.size();
    if (end == std::string_view::npos) throw std::invalid_argument("not a semantic version: " + std::string(text));
    std::string_view num = core.substr(pos, end - pos);
    if (num.empty() || num.size() > 9 || (num.size() > 1 && num[0] == '0'))
      throw std::invalid_argument("not a semantic version: " + std::string(text));
    unsigned n = 0;
    for (char c : num) {
      if (c < '0' || c > '9') throw std::invalid_argument("not a semantic version: " + std::string(text));
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    *parts[i] = n;
    pos = end + 1;
  }
  if ((text.find('-') != std::string_view::npos && v.pre_release.empty()) ||
      (text.find('+') != std::string_view::npos && v.build.empty()))
    throw std::invalid_argument("not a semantic version: " + std::string(text));
  return v;
}

nlohmann::ordered_json UpdateSettings::to_json() const {
  nlohmann::ordered_json j;
  j["endpoints"] = endpoints;
  j["pubkey"] = pubkey;
  j["windows"] = {{"installMode", install_mode}};
  return j;
}

namespace {

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

std::string check_minisign_pubkey(std::string_view pubkey) {
  // No fixed length: minisign writes the key id in the comment without leading zeros, so one key
  // in sixteen is a character shorter (and its base64 shorter still for some).
  auto text = base64_decode(pubkey);
  if (!text) return "the update key is not base64";
  size_t nl = text->find('\n');
  if (nl == std::string::npos) return "the update key has no key line";
  std::string comment = text->substr(0, nl);
  std::string key_line = text->substr(nl + 1);
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) key_line.pop_back();
  // The comment ends in the key id: 1 to 16 hexadecimal digits after a space.
  size_t digits = 0;
  while (digits < comment.size() && std::isxdigit(static_cast<unsigned char>(comment[comment.size() - 1 - digits])))
    ++digits;
  if (digits == 0 || digits > 16 || digits == comment.size() || comment[comment.size() - 1 - digits] != ' ')
    return "the update key's comment names no key id";
  auto record = base64_decode(key_line);
  if (!record || record->size() != 42) return "the update key's key line is not 42 bytes";
  if (record->substr(0, 2) != "Ed") return "the update key is not an Ed25519 minisign key";
  return {};
}

AppConfiguration parse_configuration(const json& conf) {
  AppConfiguration c;
  c.product_name = conf.at("productName").get<std::string>();
  c.version = conf.at("version").get<std::string>();
  c.identifier = conf.at("identifier").get<std::string>();
  const json& windows = conf.at("windows");
  if (!windows.is_array() || windows.size() != 1) throw std::runtime_error("the configuration must name exactly one window");
  const json& w = windows.at(0);
  c.window.label = w.at("label").get<std::string>();
  c.window.page = w.at("page").get<std::string>();
  c.window.title = w.at("title").get<std::string>();
  c.window.width = w.at("width").get<int>();
  c.window.height = w.at("height").get<int>();
  c.window.developer_tools = kDeveloperTools;
  c.page_folder = conf.at("build").at("pageFolder").get<std::string>();
  c.icons = conf.at("bundle").at("icons").get<std::vector<std::string>>();
  const json& up = conf.at("plugins").at("updater");
  c.updater.endpoints = up.at("endpoints").get<std::vector<std::string>>();
  c.updater.pubkey = up.at("pubkey").get<std::string>();
  c.updater.install_mode = up.at("windows").at("installMode").get<std::string>();
  return c;
}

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

std::string_view required_file(std::string_view name) {
  auto f = embedded::file(name);
  if (!f) throw std::runtime_error("embedded file missing: " + std::string(name));
  return *f;
}

}  // namespace

std::unique_ptr<AppContext> build_app_context(std::span<const host::AssetEntry> assets) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  auto ctx = std::make_unique<AppContext>();
  ctx->config = parse_configuration(json::parse(required_file("app.conf.json")));
  if (ctx->config.updater.endpoints.size() != 1) throw std::runtime_error("the update settings must name one endpoint");
  if (auto err = check_minisign_pubkey(ctx->config.updater.pubkey); !err.empty()) throw std::runtime_error(err);

  ctx->assets = std::make_unique<host::AssetStore>(assets);
  for (const auto& icon : ctx->config.icons)
    if (auto png = embedded::file(icon)) ctx->icon_pngs.emplace_back(png->begin(), png->end());

  ctx->package = PackageRecord{"Mervolant", parse_semver(kVersion), "VOSK", "Mervolant Purchase Receiving Terminal",
                               "vosk-receive"};
  if (ctx->config.version != kVersion) throw std::runtime_error("configuration and build disagree on the version");

  ctx->tables = host::framework_permission_tables();
  ctx->tables.emplace(std::string(host::kOwnTable),
                      host::parse_permission_manifest(json::parse(required_file("permissions/app.json"))));
  host::Capability main_window = host::parse_capability(json::parse(required_file("capabilities/main.json")));
  ctx->gate = std::make_unique<host::PermissionGate>(host::resolve_capability(ctx->tables, main_window));
  ctx->bridge_script = std::string(required_file("bridge.js"));
  return ctx;
}

}  // namespace app
