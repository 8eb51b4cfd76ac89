#pragma once
// What the build embeds into the program: the page files (brotli) and a few plain files
// (the bridge script, the configuration, the permission manifest, the capability, the icons).
#include <optional>
#include <span>
#include <string_view>

#include "host/core/assets.hpp"

namespace embedded {

std::span<const host::AssetEntry> page_assets();
// A plain embedded file by its name, e.g. "bridge.js", "app.conf.json", "icons/32x32.png".
std::optional<std::string_view> file(std::string_view name);

}  // namespace embedded
