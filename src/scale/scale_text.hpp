#pragma once
// Text helpers for what devices and the system send: lossy UTF-8 decoding, trimming of Unicode
// white space, the upper-casing that marker search needs, and the text of a system error.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace scale {

// Decodes bytes as UTF-8 into code points; every maximal invalid subsequence becomes one U+FFFD.
std::u32string decode_utf8_lossy(std::span<const uint8_t> bytes);
std::string encode_utf8(std::u32string_view text);

bool is_unicode_white_space(char32_t c);
std::u32string_view trim_white_space(std::u32string_view text);
// For UTF-8 text that is already valid (port names and hosts typed on the page).
std::string trim_white_space_utf8(std::string_view text);

// Full default upper-casing for the letters that can take part in an ASCII marker (a-z and the few
// other code points whose upper case holds ASCII letters); every other character stays as it is.
// Locale-free on purpose.
std::u32string upper_for_markers(std::u32string_view text);

// The system's message for an error code, without trailing white space.
std::string system_message(int code);
// "<message> (os error <code>)".
std::string os_error_text(int code);

}  // namespace scale
