/*
 * Serves the embedded page. AssetStore finds a brotli entry by binary search on its key and
 * inflates it. resolve_page_asset percent-decodes a request path, rooted by request_path_of_uri,
 * into valid UTF-8. It keys it with asset_key, tries fallback names, and labels the body with
 * content_type_for.
 */
#include "host/core/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace host {

// The span is kept, not copied, so the entries must outlive the store and be sorted by key for
// lower_bound.
AssetStore::AssetStore(std::span<const AssetEntry> entries) : entries_(entries) {}

std::optional<std::vector<uint8_t>> AssetStore::get(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  std::vector<uint8_t> out(it->decoded_size);
  size_t out_size = out.size();
  // The decoded size is known up front; a stream that fails, or that decodes to any other length,
  // counts as missing.
  if (BrotliDecoderDecompress(it->size, it->data, &out_size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != it->decoded_size)
    return std::nullopt;
  return out;
}

// Example: "./a\\b//c/" splits into ".", "a", "b", "", "c", "" and gives "/a/b/c"; an empty path
// gives "/"; "../x" gives "/../x".
std::string asset_key(std::string_view path) {
  std::string key = "/";
  size_t i = 0;
  // The <= lets the component after the last separator be read; j is set to the size there and the
  // loop ends.
  while (i <= path.size()) {
    size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view comp = path.substr(i, j - i);
    // Every key is rooted, so "." never leads and is always dropped; ".." stays as written.
    if (!comp.empty() && comp != ".") {
      key.append(comp);
      key.push_back('/');
    }
    i = j + 1;
  }
  // Drops the trailing slash, but never the root's only one.
  if (key.size() > 1) key.pop_back();
  return key;
}

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4; a stray continuation byte or 0xF8 and above gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    if (ok && len > 1) {
      for (size_t k = 1; k < len; ++k) ok = ok && (s[i + k] & 0xC0) == 0x80;
      if (ok) {
        uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, values past 0x10FFFF and surrogates: "\xC0\x80" decodes to 0,
        // below 0x80, so both of its bytes are replaced.
        ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
      }
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      // Only one byte is skipped, so the next byte is tried again as a lead.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

std::string percent_decode_lossy(std::string_view in) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string raw;
  raw.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits after it stays literal, as in "%zz"; decoded bytes that do not
    // form UTF-8, such as a lone "%E2", are replaced by utf8_lossy.
    if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
      i += 2;
    } else {
      raw.push_back(in[i]);
    }
  }
  return utf8_lossy(raw);
}

std::string request_path_of_uri(std::string_view uri) {
  size_t cut = uri.find_first_of("?#");
  if (cut != std::string_view::npos) uri = uri.substr(0, cut);
  size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri);
  size_t path_start = uri.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return "";
  return std::string(uri.substr(path_start));
}

namespace {

bool starts_with(std::span<const uint8_t> body, std::string_view sig, size_t offset = 0) {
  if (body.size() < offset + sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), body.begin() + offset,
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// Binary signatures only: text files are never sniffed, so a missing script keeps its script type.
std::string_view sniff(std::span<const uint8_t> body) {
  if (starts_with(body, "wOF2") || starts_with(body, "wOFF")) return "application/font-woff";
  if (starts_with(body, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(body, std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
  if (starts_with(body, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(body, "GIF87a") || starts_with(body, "GIF89a")) return "image/gif";
  if (starts_with(body, "%PDF-")) return "application/pdf";
  return {};
}

std::string_view by_extension(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A last segment without a dot, such as "v2.0/page", is served as HTML, as is any extension not
  // in the table.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "text/html";
  std::string_view ext = path.substr(dot + 1);
  struct Row { std::string_view ext, type; };
  static constexpr std::array<Row, 16> kTypes{{
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"css", "text/css"}, {"less", "text/css"},
      {"sass", "text/css"}, {"styl", "text/css"}, {"csv", "text/csv"}, {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"}, {"json", "application/json"}, {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"}, {"rtf", "application/rtf"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"},
      {"bin", "application/octet-stream"}}};
  for (const auto& r : kTypes)
    if (r.ext == ext) return r.type;
  return "text/html";
}

}  // namespace

std::string content_type_for(std::string_view path, std::span<const uint8_t> body) {
  // SVG takes its type from the extension before any sniffing; the suffix check is case-sensitive.
  if (path.size() >= 4 && path.substr(path.size() - 4) == ".svg") return std::string(by_extension(path));
  std::string_view sniffed = sniff(body);
  // A recognised binary signature wins over the extension.
  if (!sniffed.empty() && sniffed != "text/plain") return std::string(sniffed);
  return std::string(by_extension(path));
}

ResolvedAsset resolve_page_asset(const AssetStore& store, std::string_view request_path) {
  std::string_view p = request_path;
  // One trailing slash is dropped: "/reports/" becomes "reports", which tries "reports",
  // "reports.html", "reports/index.html", then "index.html".
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode_lossy(p);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  ResolvedAsset out;
  // Because "index.html" is the last candidate, any unknown path serves it; the type still comes
  // from the requested path, not the candidate that matched.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (auto bytes = store.get(asset_key(candidate))) {
      out.found = true;
      out.body = std::move(*bytes);
      out.content_type = content_type_for(path, out.body);
      return out;
    }
  }
  // Reached only when even index.html is absent; the answer is a 500 carrying this text.
  std::string msg = "asset not found: " + path;
  out.status = 500;
  out.content_type = "text/plain";
  out.body.assign(msg.begin(), msg.end());
  return out;
}

}  // namespace host
