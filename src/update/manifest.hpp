#pragma once
// The release manifest the update server publishes: the release's version, its notes, an optional
// publication date and the package (address and minisign signature), either one for every platform
// or one entry per platform key.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/version.hpp"

namespace update {

// JSON that is not a release manifest; the text says what is wrong with it.
class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PackageEntry {
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

struct Manifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<PackageEntry> package;           // top-level url and signature
  std::vector<std::pair<std::string, PackageEntry>> platforms;  // usable entries by key
};

// Throws ManifestError.
Manifest read_manifest(const nlohmann::json& j);

// The package for the first key that the manifest offers; the top-level package wins when present.
std::optional<PackageEntry> select_package(const Manifest& m, const std::vector<std::string>& keys);

// The keys that this build looks for, most specific first: "<os>-<arch>-<kind>", then "<os>-<arch>".
std::vector<std::string> platform_keys();

// RFC 3339 date and time ("2026-12-16T12:00:00Z", fractions and offsets allowed).
bool is_rfc3339(const std::string& text);

}  // namespace update
