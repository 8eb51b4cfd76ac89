/*
 * Writes the build-time settings as ordered JSON, with the install mode nested under "windows".
 */
#include "update/update_settings.hpp"

namespace update {

nlohmann::ordered_json UpdateSettings::to_json() const {
  nlohmann::ordered_json j;
  j["endpoints"] = endpoints;
  j["pubkey"] = pubkey;
  j["windows"] = {{"installMode", install_mode}};
  return j;
}

}  // namespace update
