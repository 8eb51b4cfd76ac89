/*
 * Reads the "config" argument of "scale_start" into a ScaleConfig. Two forms are accepted: an
 * object keyed by field name, or an array of exactly eight values in field order. Both forms hand
 * each value to read_field by its index in kFields. Any malformed value throws host::InvalidArgs
 * through fail, while null leaves an optional field unset.
 */
#include "scale/scale_config.hpp"

#include <array>
#include <string_view>

#include "host/core/invoke_args.hpp"

namespace scale {
namespace {

constexpr std::string_view kCommand = "scale_start";
constexpr std::string_view kKey = "config";
// The order is binding: each index is read_field's case number and the value's position in the
// array form.
constexpr std::array<std::string_view, 8> kFields = {"connection", "port",      "baud", "data_bits",
                                                     "parity",     "stop_bits", "host", "tcp_port"};

[[noreturn]] void fail(const std::string& detail) {
  throw host::InvalidArgs(host::invalid_args_text(kKey, kCommand, detail));
}

std::string read_text(const nlohmann::json& v) {
  if (!v.is_string()) fail("invalid type: " + host::describe_json(v) + ", expected a string");
  return v.get<std::string>();
}

std::optional<std::string> read_optional_text(const nlohmann::json& v) {
  if (v.is_null()) return std::nullopt;
  return read_text(v);
}

// A whole number written without fraction or exponent, within [0, max].
std::optional<uint64_t> read_optional_unsigned(const nlohmann::json& v, uint64_t max, const char* kind) {
  if (v.is_null()) return std::nullopt;
  // Negative numbers arrive as signed integers and are range-checked below; -1 for "baud" fails
  // with "expected u32". Fractions such as 9600.5 fall through to the type error.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n <= max) return n;
    fail("invalid value: " + host::describe_json(v) + ", expected " + kind);
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
    fail("invalid value: " + host::describe_json(v) + ", expected " + kind);
  }
  fail("invalid type: " + host::describe_json(v) + ", expected " + kind);
}

// Only case 0 sets have_connection, so the object form can tell a missing "connection" apart.
void read_field(ScaleConfig& c, std::size_t index, const nlohmann::json& v, bool& have_connection) {
  switch (index) {
    case 0:
      c.connection = read_text(v);
      have_connection = true;
      break;
    case 1: c.port = read_optional_text(v); break;
    case 2: {
      auto n = read_optional_unsigned(v, UINT32_MAX, "u32");
      if (n) c.baud = static_cast<uint32_t>(*n);
      break;
    }
    case 3: {
      auto n = read_optional_unsigned(v, UINT8_MAX, "u8");
      if (n) c.data_bits = static_cast<uint8_t>(*n);
      break;
    }
    case 4: c.parity = read_optional_text(v); break;
    case 5: {
      auto n = read_optional_unsigned(v, UINT8_MAX, "u8");
      if (n) c.stop_bits = static_cast<uint8_t>(*n);
      break;
    }
    case 6: c.host = read_optional_text(v); break;
    case 7: {
      auto n = read_optional_unsigned(v, UINT16_MAX, "u16");
      if (n) c.tcp_port = static_cast<uint16_t>(*n);
      break;
    }
  }
}

}  // namespace

ScaleConfig deserialize_scale_config(const nlohmann::json& args) {
  const nlohmann::json& v = host::take_value(args, kKey, kCommand);
  ScaleConfig c;
  bool have_connection = false;
  if (v.is_object()) {
    // Keys not in kFields are skipped without error.
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (it.key() == kFields[i]) {
          // A null "connection" is refused here rather than treated as absent, so it never reaches
          // the missing-field check.
          if (i == 0 && it.value().is_null()) fail("invalid type: null, expected a string");
          read_field(c, i, it.value(), have_connection);
          break;
        }
      }
    }
    if (!have_connection) fail("missing field `connection`");
    return c;
  }
  if (v.is_array()) {
    // For example, seven elements gives "invalid length 7", and nine gives the trailing-elements
    // text.
    if (v.size() < kFields.size())
      fail("invalid length " + std::to_string(v.size()) + ", expected struct ScaleConfig with 8 elements");
    if (v.size() > kFields.size())
      fail("trailing elements: invalid length " + std::to_string(v.size()) + ", expected 8 elements");
    // A null at index 0 still fails, because read_text accepts only strings.
    for (std::size_t i = 0; i < kFields.size(); ++i) read_field(c, i, v[i], have_connection);
    return c;
  }
  fail("invalid type: " + host::describe_json(v) + ", expected struct ScaleConfig");
}

}  // namespace scale
