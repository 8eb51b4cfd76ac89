#include "scale/scale_line.hpp"

#include <charconv>
#include <string_view>

#include "scale/scale_text.hpp"

namespace scale {
namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_digit(c) || is_ascii_upper(c) || (c >= U'a' && c <= U'z'); }

bool contains(std::u32string_view hay, std::u32string_view needle) { return hay.find(needle) != hay.npos; }

// "OL" as a word of its own ("OL", "-OL-", "OL 9999.9"), not inside "HOLD" or "SOLID".
bool has_overload_word(std::u32string_view up) {
  for (std::size_t i = up.find(U"OL"); i != up.npos; i = up.find(U"OL", i + 1)) {
    bool left_free = i == 0 || !is_ascii_upper(up[i - 1]);
    bool right_free = i + 2 >= up.size() || !is_ascii_upper(up[i + 2]);
    if (left_free && right_free) return true;
  }
  return false;
}

// The line's stability mark. An overload or underload announcement is never a weight to take,
// so it counts as unstable ahead of every other mark; so do the words for an unsettled load
// ("UNSTABLE", "UNSTEADY", "INSTABIL") that hold "ST" without "US".
std::optional<bool> stability_mark(std::u32string_view up) {
  if (has_overload_word(up) || contains(up, U"OVER") || contains(up, U"UNDER")) return false;
  if (contains(up, U"US")) return false;
  if (contains(up, U"MOTION")) return false;
  if (contains(up, U"UNST") || contains(up, U"INSTAB")) return false;
  if (contains(up, U"ST")) return true;
  return std::nullopt;
}

}  // namespace

ParsedLine parse_scale_line(std::span<const uint8_t> bytes) {
  ParsedLine p;
  std::u32string decoded = decode_utf8_lossy(bytes);
  std::u32string_view raw = trim_white_space(decoded);
  p.raw = encode_utf8(raw);

  std::size_t digit = 0;
  while (digit < raw.size() && !is_ascii_digit(raw[digit])) ++digit;
  if (digit == raw.size()) return p;

  // A full stop right before the first digit starts the number (".5" is a half), unless it sits
  // inside a word or another number ("Wt.5" stays 5).
  std::size_t start = digit;
  if (digit > 0 && raw[digit - 1] == U'.') {
    bool joined = digit >= 2 && (is_ascii_alnum(raw[digit - 2]) || raw[digit - 2] == U'.' || raw[digit - 2] == U',');
    if (!joined) start = digit - 1;
  }
  std::string run = "0";  // a leading digit keeps ".5" a plain decimal for the conversion
  std::size_t end = start;
  for (; end < raw.size(); ++end) {
    char32_t c = raw[end];
    if (is_ascii_digit(c)) run.push_back(static_cast<char>(c));
    else if (c == U'.' || c == U',') run.push_back('.');
    else break;
  }
  while (run.back() == '.') run.pop_back();
  std::size_t stops = 0;
  for (char c : run) stops += c == '.';
  if (stops >= 2) return p;

  double value = 0;
  auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != run.data() + run.size()) return p;

  std::size_t i = start;
  while (i > 0 && raw[i - 1] == U' ') --i;
  if (i > 0 && raw[i - 1] == U'-') value = -value;

  p.dropped = false;
  p.weight = value;
  p.stable = stability_mark(upper_for_markers(raw));
  return p;
}

ParsedLine parse_framed_line(const FramedLine& line) {
  if (!line.overflowed) return parse_scale_line(line.bytes);
  ParsedLine p;
  p.raw = encode_utf8(trim_white_space(decode_utf8_lossy(line.bytes)));
  return p;
}

nlohmann::ordered_json reading_payload(const ParsedLine& p) {
  nlohmann::ordered_json j;
  j["weight"] = p.weight;
  j["stable"] = p.stable ? nlohmann::ordered_json(*p.stable) : nlohmann::ordered_json(nullptr);
  j["raw"] = p.raw;
  return j;
}

nlohmann::ordered_json tool_line_json(const ParsedLine& p) {
  if (!p.dropped) return reading_payload(p);
  nlohmann::ordered_json j;
  j["dropped"] = true;
  j["raw"] = p.raw;
  return j;
}

}  // namespace scale
