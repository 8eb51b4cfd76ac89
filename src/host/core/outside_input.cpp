#include "host/core/outside_input.hpp"

#include <vector>

namespace host {
namespace {

using nlohmann::json;

// Builds the value as the library's own reader does, keeping the containers being filled on a
// stack of its own, and gives up at the first container beyond the bound.
class BoundedBuilder {
 public:
  BoundedBuilder(json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool key(json::string_t& k) {
    slot_ = &(*open_.back())[k];  // a key given twice keeps its last value
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  std::string& error() { return error_; }

 private:
  // Where the next value goes: the root, the next element of the open array, or the slot of the
  // key just read.
  json* place() {
    if (open_.empty()) return &root_;
    json& top = *open_.back();
    if (top.is_array()) {
      top.push_back(nullptr);
      return &top.back();
    }
    return slot_;
  }
  template <class V>
  bool put(V&& v) {
    *place() = json(std::forward<V>(v));
    return true;
  }
  bool open(json::value_t type) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    json* at = place();
    *at = json(type);
    open_.push_back(at);  // an element's address holds while it is the last one being filled
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::size_t max_depth_;
  std::vector<json*> open_;
  json* slot_ = nullptr;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

std::string quoted_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // back to the first byte of a sequence, so that no character is cut in two
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080–U+009F are C2 80 – C2 9F in UTF-8
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

namespace {

// The code point at `i` of UTF-8 text and its length; a byte that begins no sequence is itself.
char32_t code_point_at(std::string_view t, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(t[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + n > t.size()) n = 1;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    auto cont = static_cast<unsigned char>(t[i + k]);
    if ((cont & 0xC0) != 0x80) {
      len = 1;
      return b;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  len = n;
  return c;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool is_line_separator(char32_t c) { return c == 0x2028 || c == 0x2029; }
// Unicode white space and the space separators.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

NameFault name_fault(std::string_view name) {
  char32_t first = 0, last = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 1;
    char32_t c = code_point_at(name, i, len);
    if (is_control(c) || is_line_separator(c)) return NameFault::Control;
    if (i == 0) first = c;
    last = c;
    i += len;
  }
  if (!name.empty() && (is_space(first) || is_space(last))) return NameFault::EdgeSpace;
  return NameFault::None;
}

std::string without_credentials(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::size_t authority = scheme + 3;
  std::size_t end = url.find_first_of("/?#", authority);
  if (end == std::string_view::npos) end = url.size();
  std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string_view::npos || at < authority) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
}

BoundedJson parse_bounded_json(std::string_view text, std::size_t max_depth) {
  BoundedJson out;
  BoundedBuilder builder(out.value, max_depth);
  bool whole = json::sax_parse(text, &builder, json::input_format_t::json, true, false);
  if (!whole) {
    out.refusal = builder.too_deep() ? JsonRefusal::TooDeep : JsonRefusal::Malformed;
    out.error = std::move(builder.error());
    out.value = json(json::value_t::discarded);
  }
  return out;
}

}  // namespace host
