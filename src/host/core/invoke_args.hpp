#pragma once
// Taking a command's arguments by key from the page's arguments object, with the framework's
// invalid-arguments text: "invalid args `key` for command `name`: <detail>".
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace host {

class InvalidArgs : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_key_detail(std::string_view command, std::string_view key);

// Each throws InvalidArgs with the full text when the key is missing or its value has another type.
const nlohmann::json& take_value(const nlohmann::json& args, std::string_view key, std::string_view command);
std::string take_string(const nlohmann::json& args, std::string_view key, std::string_view command);
uint32_t take_u32(const nlohmann::json& args, std::string_view key, std::string_view command);

// How the reader names a JSON value in a mismatch: "string \"2\"", "null", "floating point 2.5";
// a long string by its prefix.
std::string describe_json(const nlohmann::json& v);

}  // namespace host
