/*
 * Implements the printing texts and the UTF-8 rules behind them. One decoder walks the bytes a
 * code point at a time, and both trimming and repair advance by its `len`, so each invalid
 * sequence moves as a single unit.
 */
#include "print/print_text.hpp"

#include <optional>

#include "host/core/outside_input.hpp"

namespace print {
namespace {

// Decodes one code point at `i`; nullopt (and `len` = bytes to skip) for an invalid sequence.
std::optional<char32_t> decode(std::string_view s, std::size_t i, std::size_t& len) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  len = 1;
  if (b0 < 0x80) return b0;
  int need;
  char32_t cp;
  // The second byte's range is narrowed to refuse overlong forms, surrogates and values past
  // U+10FFFF: after E0 it must be A0..BF, after ED 80..9F, after F0 90..BF, after F4 80..8F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  for (int k = 1; k <= need; ++k) {
    // On a cut-off or out-of-range byte, `len` still counts the lead and the continuations already
    // accepted, so "E2 82" at the end is skipped as one two-byte subpart.
    if (i + k >= s.size()) return std::nullopt;
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
    len = k + 1;
  }
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string printer_unavailable_text(std::string_view printer) {
  std::string s = "الطابعة «";
  s.append(host::quoted_prefix(printer)).append("» غير متاحة — تأكد أنها متصلة وتعمل");
  return s;
}

std::string trim_unicode_space(std::string_view text) {
  // Walk the code points, remembering where the first and after the last non-space one lie.
  std::size_t begin = std::string_view::npos, end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    auto cp = decode(text, i, len);
    // An invalid sequence is never white space, so it counts as content and stays inside the
    // trimmed text.
    if (!cp || !is_white_space(*cp)) {
      if (begin == std::string_view::npos) begin = i;
      end = i + len;
    }
    i += len;
  }
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len;
    if (decode(bytes, i, len)) out.append(bytes.substr(i, len));
    else out.append("\xEF\xBF\xBD");
    i += len;
  }
  return out;
}

uint32_t clamp_copies(uint32_t requested) {
  if (requested == 0) return 1;
  return requested > 20 ? 20 : requested;
}

}  // namespace print
