#pragma once
// Embedded page files: an exact-match table of brotli streams generated from www/ at build time,
// and the lookup that turns a request path into the bytes and content type the web view receives.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct AssetEntry {
  std::string_view key;        // "/js/api.js"
  const uint8_t* data;         // brotli stream
  size_t size;
  size_t decoded_size;
};

class AssetStore {
 public:
  explicit AssetStore(std::span<const AssetEntry> entries);  // entries sorted by key
  // The decompressed bytes of the file under `key`, or nothing (absent key or a broken stream).
  std::optional<std::vector<uint8_t>> get(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// The table key of a path: rooted, "/" and "\\" as separators, repeated separators and "." dropped,
// ".." kept literally (nothing is ever looked up on disk).
std::string asset_key(std::string_view path);

struct ResolvedAsset {
  bool found = false;
  int status = 200;             // 500 when nothing, not even index.html, is in the table
  std::string content_type;
  std::vector<uint8_t> body;    // the file, or the error text "asset not found: <path>"
};

// `path` is the request path after the origin, already cut at the first "?" or "#".
ResolvedAsset resolve_page_asset(const AssetStore& store, std::string_view path);

// Request path of an asset-scheme URI: everything after scheme://host, cut at "?" or "#".
std::string request_path_of_uri(std::string_view uri);

// Percent-decoding; bytes that do not form UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view in);
std::string utf8_lossy(std::string_view in);

std::string content_type_for(std::string_view path, std::span<const uint8_t> body);

}  // namespace host
