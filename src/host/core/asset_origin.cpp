#include "host/core/asset_origin.hpp"

#include <cctype>

namespace host {

bool is_asset_origin_uri(std::string_view uri) {
  size_t sep = uri.find("://");
  if (sep != kAssetScheme.size()) return false;
  for (size_t i = 0; i < sep; ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kAssetScheme[i]) return false;
  std::string_view rest = uri.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
  return authority == kAssetHost;
}

}  // namespace host
