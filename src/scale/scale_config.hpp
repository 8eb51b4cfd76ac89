#pragma once
// The scale connection's settings as the page sends them with "scale_start" under "config":
// read strictly, with no defaults filled in (absent, empty and zero stay apart).
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace scale {

struct ScaleConfig {
  std::string connection;
  std::optional<std::string> port;
  std::optional<uint32_t> baud;
  std::optional<uint8_t> data_bits;
  std::optional<std::string> parity;
  std::optional<uint8_t> stop_bits;
  std::optional<std::string> host;
  std::optional<uint16_t> tcp_port;
};

// Reads "config" from the call's arguments. Throws host::InvalidArgs with the framework's text
// ("invalid args `config` for command `scale_start`: …") when it is missing or malformed.
ScaleConfig deserialize_scale_config(const nlohmann::json& args);

}  // namespace scale
