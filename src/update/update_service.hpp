#pragma once
// The update service: asks the update server for its release manifest, decides whether the release
// is newer than the running version and which package serves this platform, then downloads that
// package, checks its minisign signature and only then installs it. Made afresh for every call.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "update/http_client.hpp"
#include "update/installer.hpp"
#include "update/manifest.hpp"
#include "update/update_settings.hpp"
#include "update/version.hpp"

namespace update {

struct ServiceOptions {
  SemVer current_version;
  std::vector<std::string> platform_keys;
  HttpOptions manifest_http;
  HttpOptions package_http;
};

// The options of the shipped program for this running version: the system's certificates, bounded
// waits (nothing for 20 s, or less than 1 KiB a second over 20 s, ends the manifest's transfer, and
// 30 s each the package's; 60 s and 900 s for the whole transfer), a 1 MiB manifest and a 256 MiB
// package. Test builds may name an extra CA file.
ServiceOptions default_service_options(const SemVer& current_version);

struct UpdateService {
  std::vector<std::string> endpoints;
  std::string pubkey;
  ServiceOptions options;
};

// The service, or the text of what is wrong with the settings.
std::variant<UpdateService, std::string> get_update_service(const UpdateSettings& settings,
                                                            const ServiceOptions& options);

struct Release {
  SemVer version;
  std::string version_text;  // written again from `version`
  std::optional<std::string> notes;
  PackageEntry package;
};

struct CheckOutcome {
  std::optional<Release> release;  // a newer release
  std::string error;               // the check failed
};

CheckOutcome check_for_update(const UpdateService& service);

// Downloads the release's package into a file staged beside `installed`, checks its signature
// there, then that it is a program that can start on this computer. The staged file, or the
// description of what failed (and then nothing is left on disk).
std::variant<StagedFile, std::string> fetch_and_stage(const UpdateService& service, const Release& release,
                                                     const std::string& installed);

inline constexpr const char* kNoValidRelease = "Could not fetch a valid release JSON from the remote";

}  // namespace update
