/*
 * Builds the framework's invalid-arguments texts and reads typed values by key from a page's
 * arguments object. take_string and take_u32 go through take_value, which throws InvalidArgs when
 * args is no object or lacks the key; each then checks the value's type and throws with
 * describe_json naming what was found.
 */
#include "host/core/invoke_args.hpp"

#include "host/core/outside_input.hpp"

namespace host {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return s;
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" missing required key ").append(key);
  return s;
}

std::string describe_json(const nlohmann::json& v) {
  // Invalid UTF-8 is replaced rather than thrown on, so describing a value never fails on the
  // page's bytes.
  auto dump = [&] { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + dump() + "`";
    // dump() adds the JSON quotes, and quoted_prefix cuts a long string to its first bytes
    // followed by an ellipsis.
    case nlohmann::json::value_t::string: return "string " + quoted_prefix(dump());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + dump() + "`";
    case nlohmann::json::value_t::array: return "a sequence";
    case nlohmann::json::value_t::object: return "a map";
    default: return "a value";
  }
}

const nlohmann::json& take_value(const nlohmann::json& args, std::string_view key, std::string_view command) {
  // An args value that is no object reads as a missing key, with the same text.
  if (!args.is_object()) throw InvalidArgs(invalid_args_text(key, command, missing_key_detail(command, key)));
  auto it = args.find(std::string(key));
  if (it == args.end()) throw InvalidArgs(invalid_args_text(key, command, missing_key_detail(command, key)));
  return *it;
}

std::string take_string(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const auto& v = take_value(args, key, command);
  if (!v.is_string())
    throw InvalidArgs(invalid_args_text(key, command, "invalid type: " + describe_json(v) + ", expected a string"));
  return v.get<std::string>();
}

uint32_t take_u32(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const auto& v = take_value(args, key, command);
  if (v.is_number_integer()) {  // signed and unsigned integers; floats are refused like any other type
    // Range is checked by sign: 4294967296 fails the unsigned branch and -1 the signed one; once
    // it fits, get<int64_t> converts it exactly.
    bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= UINT32_MAX
                                       : v.get<int64_t>() >= 0 && v.get<int64_t>() <= int64_t{UINT32_MAX};
    if (fits) return static_cast<uint32_t>(v.get<int64_t>());
    throw InvalidArgs(invalid_args_text(key, command, "invalid value: " + describe_json(v) + ", expected u32"));
  }
  throw InvalidArgs(invalid_args_text(key, command, "invalid type: " + describe_json(v) + ", expected u32"));
}

}  // namespace host
