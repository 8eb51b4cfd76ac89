#pragma once
// The page's one origin. Local storage, IndexedDB and every queued receipt are keyed by it:
// it must never change once a terminal has been released.
#include <string_view>

namespace host {

inline constexpr std::string_view kAssetScheme = "mervolant";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kStartPageUri = "mervolant://localhost/index.html";

// True when `uri` is "mervolant://localhost" or a path under it: the scheme compared without case,
// the host exactly, and no user info or port.
bool is_asset_origin_uri(std::string_view uri);

}  // namespace host
