/*
 * Converts between UTF-8 bytes and code points without ever failing, trims Unicode white space,
 * upper-cases the few characters marker search needs, and formats system error text. A scale line
 * goes through decode_utf8_lossy, then trim_white_space, then encode_utf8 for its raw text, while
 * upper_for_markers works on the same trimmed code points; trim_white_space_utf8 chains decode,
 * trim and encode for text already in UTF-8.
 */
#include "scale/scale_text.hpp"

#include <cstring>

namespace scale {

std::u32string decode_utf8_lossy(std::span<const uint8_t> b) {
  std::u32string out;
  // Each input byte yields at most one code point, so the byte count bounds the output.
  out.reserve(b.size());
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    uint8_t c = b[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    // The length the lead byte announces and the range its first continuation byte may take
    // (this excludes overlong forms, surrogates and code points above U+10FFFF).
    int need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      // E0 needs A0 or more to rule out overlong three-byte forms; ED stops at 9F to rule out the
      // surrogates D800 to DFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      // F0 needs 90 or more to rule out overlong four-byte forms; F4 stops at 8F so nothing passes
      // U+10FFFF.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // C0, C1, F5 to FF and stray continuation bytes each become one U+FFFD and consume one byte.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      uint8_t lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xBF;
      if (j >= n || b[j] < lo_k || b[j] > hi_k) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b[j] & 0x3F);
    }
    if (ok) {
      out.push_back(cp);
      i = j;
    } else {
      // The lead byte and the valid continuation bytes before the fault form one maximal
      // invalid subsequence.
      out.push_back(0xFFFD);
      // j stops at the offending byte without consuming it, so that byte can start the next
      // sequence: E2 82 41 gives U+FFFD then 'A'; a sequence cut off by the end gives one U+FFFD
      // and ends the loop.
      i = j;
    }
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Three bytes for U+0800 to U+FFFF: U+20AC gives E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string_view trim_white_space(std::u32string_view t) {
  std::size_t b = 0, e = t.size();
  while (b < e && is_unicode_white_space(t[b])) ++b;
  while (e > b && is_unicode_white_space(t[e - 1])) --e;
  // An input of white space only gives an empty view into t.
  return t.substr(b, e - b);
}

std::string trim_white_space_utf8(std::string_view text) {
  auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::u32string decoded = decode_utf8_lossy(bytes);
  return encode_utf8(trim_white_space(decoded));
}

std::u32string upper_for_markers(std::u32string_view t) {
  std::u32string out;
  out.reserve(t.size());
  for (char32_t c : t) {
    if (c >= U'a' && c <= U'z') {
      out.push_back(c - 0x20);
      continue;
    }
    // Each of these upper-cases to a string that holds an ASCII letter, so it can complete a
    // marker: U+FB05 becomes "ST", which stability_mark reads as a stable mark.
    switch (c) {
      case 0x00DF: out += U"SS"; break;                 // ß
      case 0x0131: out += U"I"; break;                  // dotless i
      case 0x0149: out += U"\u02BCN"; break;            // ŉ
      case 0x017F: out += U"S"; break;                  // long s
      case 0x01F0: out += U"J\u030C"; break;            // ǰ
      case 0x1E96: out += U"H\u0331"; break;            // ẖ
      case 0x1E97: out += U"T\u0308"; break;            // ẗ
      case 0x1E98: out += U"W\u030A"; break;            // ẘ
      case 0x1E99: out += U"Y\u030A"; break;            // ẙ
      case 0xFB00: out += U"FF"; break;                 // ligatures
      case 0xFB01: out += U"FI"; break;
      case 0xFB02: out += U"FL"; break;
      case 0xFB03: out += U"FFI"; break;
      case 0xFB04: out += U"FFL"; break;
      case 0xFB05: out += U"ST"; break;
      case 0xFB06: out += U"ST"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string system_message(int code) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf, so msg is what is read,
  // not buf.
  const char* msg = strerror_r(code, buf, sizeof buf);  // the GNU form: thread-safe
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string os_error_text(int code) { return system_message(code) + " (os error " + std::to_string(code) + ")"; }

}  // namespace scale
