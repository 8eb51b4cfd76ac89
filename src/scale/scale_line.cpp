#include "scale/scale_line.hpp"

#include <charconv>
#include <string_view>

#include "scale/scale_text.hpp"

namespace scale {
namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_ascii_alpha(char32_t c) { return is_ascii_upper(c) || (c >= U'a' && c <= U'z'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_digit(c) || is_ascii_upper(c) || (c >= U'a' && c <= U'z'); }

bool contains(std::u32string_view hay, std::u32string_view needle) { return hay.find(needle) != hay.npos; }

// The first word (a run of letters in the upper-cased line) that announces a load beyond the
// scale's range or an error: "OL" and "UL" as words of their own ("-OL-", "OL 9999.9", not
// "HOLD"), words that begin "OVER", "UNDER" or "ERR" ("OVERLOAD", "UNDERLOAD", "ERROR", "Err 5").
ScaleFault fault_word(std::u32string_view up) {
  for (std::size_t i = 0; i < up.size();) {
    if (!is_ascii_upper(up[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < up.size() && is_ascii_upper(up[end])) ++end;
    std::u32string_view word = up.substr(i, end - i);
    if (word == U"OL" || word.starts_with(U"OVER")) return ScaleFault::Overload;
    if (word == U"UL" || word.starts_with(U"UNDER")) return ScaleFault::Underload;
    if (word.starts_with(U"ERR")) return ScaleFault::Error;
    i = end;
  }
  return ScaleFault::None;
}

// The line's stability mark. The words for an unsettled load ("UNSTABLE", "UNSTEADY",
// "INSTABIL") hold "ST" without "US", so they are looked for ahead of "ST".
std::optional<bool> stability_mark(std::u32string_view up) {
  if (contains(up, U"US")) return false;
  if (contains(up, U"MOTION")) return false;
  if (contains(up, U"UNST") || contains(up, U"INSTAB")) return false;
  if (contains(up, U"ST")) return true;
  return std::nullopt;
}

struct LineNumber {
  double value = 0;
  std::size_t end = 0;  // where the digit run stops
};

// The line's number: the first run of digits, commas and full stops, with its sign; nothing when
// the line has no ASCII digit or the run is no number ("1,234.5", "12.5.6").
std::optional<LineNumber> line_number(std::u32string_view raw) {
  std::size_t digit = 0;
  while (digit < raw.size() && !is_ascii_digit(raw[digit])) ++digit;
  if (digit == raw.size()) return std::nullopt;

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
  if (stops >= 2) return std::nullopt;

  double value = 0;
  auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != run.data() + run.size()) return std::nullopt;

  std::size_t i = start;
  while (i > 0 && raw[i - 1] == U' ') --i;
  if (i > 0 && raw[i - 1] == U'-') value = -value;
  return LineNumber{value, end};
}

// The unit the line names right after its number ("+0012.500kg", "12500 g", "27.56 LB"), as
// kScaleUnits spells it; empty when the word there is none of them ("12.5 ST") or there is none.
std::string line_unit(std::u32string_view raw, std::size_t after_number) {
  std::size_t i = after_number;
  while (i < raw.size() && raw[i] == U' ') ++i;
  std::size_t end = i;
  std::string word;
  while (end < raw.size() && is_ascii_alpha(raw[end])) {
    char32_t c = raw[end] | 0x20;  // lower case
    word.push_back(static_cast<char>(c));
    ++end;
  }
  if (word.empty()) return {};
  for (const auto& u : kScaleUnits) {
    std::string_view list = u.spellings;
    while (!list.empty()) {
      std::size_t space = list.find(' ');
      if (list.substr(0, space) == word) return std::string(u.name);
      list = space == list.npos ? std::string_view() : list.substr(space + 1);
    }
  }
  return {};
}

}  // namespace

ParsedLine parse_scale_line(std::span<const uint8_t> bytes) {
  ParsedLine p;
  std::u32string decoded = decode_utf8_lossy(bytes);
  std::u32string_view raw = trim_white_space(decoded);
  p.raw = encode_utf8(raw);
  std::u32string up = upper_for_markers(raw);
  p.fault = fault_word(up);
  std::optional<LineNumber> number = line_number(raw);
  if (!number && p.fault == ScaleFault::None) return p;
  p.dropped = false;
  p.weight = number ? number->value : 0;
  if (number) p.unit = line_unit(raw, number->end);
  // A fault is never a weight to take: unstable, ahead of every mark the line may carry.
  p.stable = p.fault == ScaleFault::None ? stability_mark(up) : std::optional<bool>(false);
  return p;
}

ParsedLine parse_framed_line(const FramedLine& line) {
  if (!line.overflowed) return parse_scale_line(line.bytes);
  ParsedLine p;
  p.raw = encode_utf8(trim_white_space(decode_utf8_lossy(line.bytes)));
  return p;
}

const char* fault_name(ScaleFault f) {
  switch (f) {
    case ScaleFault::Overload: return "overload";
    case ScaleFault::Underload: return "underload";
    case ScaleFault::Error: return "error";
    case ScaleFault::None: break;
  }
  return nullptr;
}

nlohmann::ordered_json reading_payload(const ParsedLine& p) {
  nlohmann::ordered_json j;
  j["weight"] = p.weight;
  j["stable"] = p.stable ? nlohmann::ordered_json(*p.stable) : nlohmann::ordered_json(nullptr);
  j["raw"] = p.raw;
  if (!p.unit.empty()) j["unit"] = p.unit;
  if (const char* fault = fault_name(p.fault)) j["fault"] = fault;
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
