#pragma once
// What the program takes from outside (the page's messages, an update server's manifest) is
// bounded before it is acted on: JSON is read within a nesting bound, so nothing built from it is
// deep enough for a recursive walk (a copy, a dump, a comparison) to run out of stack; an error
// quotes at most a short prefix of the text it is about; a name that reaches a device, a path or
// the print scheduler holds no control character, so that no C string cuts it short.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace host {

// The bytes of an outside text that an error message repeats at most.
inline constexpr std::size_t kQuotedPrefixBytes = 80;

// The text itself when it has at most `max_bytes` bytes, else its first bytes (cut back to the
// start of a UTF-8 sequence) followed by "…".
std::string quoted_prefix(std::string_view text, std::size_t max_bytes = kQuotedPrefixBytes);

// Whether the UTF-8 text holds a control character: U+0000–U+001F, U+007F or U+0080–U+009F.
bool has_control_character(std::string_view text);

// What makes a name unfit to reach a device, a resolver or the print scheduler. A name is taken
// as it is, never trimmed: one that holds a control character or a line or paragraph separator
// (U+2028, U+2029) anywhere, or begins or ends with white space or another separator, is refused.
enum class NameFault { None, Control, EdgeSpace };
NameFault name_fault(std::string_view name);

// The address with the user name and password of its authority left out
// ("https://clerk:pw@host/p" gives "https://host/p"), so that an error can quote it.
std::string without_credentials(std::string_view url);

enum class JsonRefusal { None, Malformed, TooDeep };

struct BoundedJson {
  nlohmann::json value;  // discarded unless refusal is None
  JsonRefusal refusal = JsonRefusal::None;
  std::string error;     // the reader's description of what is malformed (it quotes the text)
};

// Reads `text` as one JSON value whose arrays and objects nest at most `max_depth` levels (a
// scalar is at depth 0, `[]` at 1). Reading stops at the first level beyond the bound, before any
// of it is built; nothing here recurses on the text.
BoundedJson parse_bounded_json(std::string_view text, std::size_t max_depth);

}  // namespace host
