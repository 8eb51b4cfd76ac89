#pragma once
// The update settings that the program is built with: the one manifest address, the key that signs
// every package and the install mode. Fixed at build time and never changed while the program runs.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace update {

struct UpdateSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;        // minisign public key file, base64
  std::string install_mode;  // "passive"
  // {"endpoints":…,"pubkey":…,"windows":{"installMode":…}}, keys in this order.
  nlohmann::ordered_json to_json() const;
};

}  // namespace update
