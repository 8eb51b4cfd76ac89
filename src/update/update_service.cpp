/*
 * Builds the updater's transfer options, validates the configured endpoints, and runs the check
 * and the install. get_update_service refuses settings before any network use. check_for_update
 * asks each endpoint in turn for a manifest and stops at the first answer without an error.
 * fetch_and_stage writes the package straight into a staged file. It then verifies that file's
 * signature, the signed version, the package header and whether it can start, strictly in that
 * order, before handing the file back.
 */
#include "update/update_service.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "host/core/outside_input.hpp"
#include "update/installer.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

namespace update {

ServiceOptions default_service_options(const SemVer& current_version) {
  ServiceOptions o;
  o.current_version = current_version;
  o.platform_keys = platform_keys();
  // The agent carries the running version as format_version writes it, so every request names the
  // exact version asking.
  std::string agent = "mervolant-updater/" + format_version(current_version);
  o.manifest_http.accept = "application/json";
  o.manifest_http.user_agent = agent;
  o.manifest_http.https_only = true;
  o.manifest_http.connect_timeout_s = 15;
  o.manifest_http.stall_timeout_s = 20;
  // A body that trickles in is ended as a stalled one is: a few bytes a second would otherwise
  // hold the check, or the install, until the bound on the whole transfer.
  o.manifest_http.min_rate_bytes_s = 1024;
  o.manifest_http.slow_window_s = 20;
  o.manifest_http.total_timeout_s = 60;
  // 1 << 20 is 1 MiB for the manifest; a larger body ends the transfer.
  o.manifest_http.max_body_bytes = 1u << 20;
  // The package options start as a copy, so they keep the agent, the 15 s connect bound and the 1
  // KiB/s minimum rate; only the fields below differ.
  o.package_http = o.manifest_http;
  o.package_http.accept = "application/octet-stream";
  // The signature protects the package; its address may be plain HTTP.
  o.package_http.https_only = false;
  o.package_http.stall_timeout_s = 30;
  o.package_http.slow_window_s = 30;
  o.package_http.total_timeout_s = 900;
  // 256 << 20 is 256 MiB; total_timeout_s of 900 is fifteen minutes for the whole package.
  o.package_http.max_body_bytes = 256ull << 20;
#ifdef MERVOLANT_UPDATE_TEST_TRUST
  // Test and automation builds only: the CA of the tests' own loopback update server.
  if (const char* ca = std::getenv("MERVOLANT_UPDATE_TEST_CA_FILE"); ca && *ca) {
    o.manifest_http.ca_file = ca;
    o.package_http.ca_file = ca;
  }
#endif
  return o;
}

std::variant<UpdateService, std::string> get_update_service(const UpdateSettings& settings,
                                                            const ServiceOptions& options) {
  if (settings.endpoints.empty()) return std::string("the updater has no endpoint configured");
  for (const auto& e : settings.endpoints)
    if (e.rfind("https://", 0) != 0)
      return "The configured updater endpoint must use the `https` protocol: " + e;
  return UpdateService{settings.endpoints, settings.pubkey, options};
}

namespace {

// A release manifest nests three levels (platforms, a platform, its package).
constexpr std::size_t kManifestDepth = 32;

CheckOutcome check_endpoint(const UpdateService& s, const std::string& endpoint) {
  CheckOutcome out;
  auto got = http_get(endpoint, s.options.manifest_http);
  if (auto* err = std::get_if<std::string>(&got)) {
    out.error = *err;
    return out;
  }
  const HttpResponse& r = std::get<HttpResponse>(got);
  // 204 means no release: an outcome with neither release nor error, which check_for_update
  // returns at once without trying further endpoints.
  if (r.status == 204) return out;
  // Any other status outside 2xx is an error, so the next endpoint is tried.
  if (r.status < 200 || r.status > 299) {
    out.error = kNoValidRelease;
    return out;
  }
  // Read within a bound on nesting, so that no text of it (a dump, a copy) recurses deeply.
  host::BoundedJson j = host::parse_bounded_json(r.body, kManifestDepth);
  if (j.refusal == host::JsonRefusal::TooDeep) {
    out.error = "error decoding response body: nested deeper than " + std::to_string(kManifestDepth) + " levels";
    return out;
  }
  if (j.refusal != host::JsonRefusal::None) {
    out.error = "error decoding response body: " + host::quoted_prefix(j.error, 2 * host::kQuotedPrefixBytes);
    return out;
  }
  Manifest m;
  try {
    m = read_manifest(j.value);
  } catch (const ManifestError& e) {
    out.error = e.what();
    return out;
  }
  // A manifest whose version is not above the running one counts as a successful answer with
  // nothing newer.
  if (compare_versions(m.version, s.options.current_version) <= 0) return out;
  auto package = select_package(m, s.options.platform_keys);
  if (!package) {
    std::string keys;
    // Keys {"a", "b"} give "`a` or `b`".
    for (const auto& k : s.options.platform_keys) keys += (keys.empty() ? "`" : " or `") + k + "`";
    out.error = "the platform " + keys + " was not found in the response `platforms` object";
    return out;
  }
  out.release = Release{m.version, format_version(m.version), m.notes, *package};
  return out;
}

}  // namespace

CheckOutcome check_for_update(const UpdateService& s) {
  CheckOutcome last;
  for (const auto& endpoint : s.endpoints) {
    last = check_endpoint(s, endpoint);
    if (last.error.empty()) return last;
  }
  // When every endpoint fails, the last endpoint's error is the one reported.
  return last;
}

std::variant<StagedFile, std::string> fetch_and_stage(const UpdateService& s, const Release& release,
                                                     const std::string& installed) {
  // Leftovers from an earlier attempt beside the installed file are removed before a new staged
  // file is made.
  remove_leftovers(installed);
  auto made = StagedFile::create(installed);
  if (auto* err = std::get_if<std::string>(&made)) return *err;
  StagedFile staged = std::get<StagedFile>(std::move(made));

  // The body goes straight to the staged file; only its signature decides whether it stays.
  BodyWriter to_file = [fd = staged.fd(), &installed](const char* data, size_t len) {
    // Loops over partial writes and retries on EINTR, so every byte the transfer hands over
    // reaches the file.
    while (len > 0) {
      ssize_t n = ::write(fd, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "cannot store the download beside " + installed + ": " + os_error_text(errno);
      data += n;
      len -= static_cast<size_t>(n);
    }
    return std::string();
  };
  auto got = http_get_to(release.package.url, s.options.package_http, to_file);
  if (auto* err = std::get_if<std::string>(&got)) return *err;
  // The body has already been written even for a non-2xx status; the status is only judged here.
  long status = std::get<long>(got);
  if (status < 200 || status > 299)
    return "`Download request failed with status: " + std::to_string(status) + " " + reason_phrase(status) + "`";

  auto key = decode_public_key(s.pubkey);
  if (auto* err = std::get_if<std::string>(&key)) return *err;
  auto sig = decode_signature(release.package.signature);
  if (auto* err = std::get_if<std::string>(&sig)) return *err;
  // The signature is checked over the staged file's descriptor, that is, over exactly the bytes
  // that were stored.
  if (auto err = verify_signature(std::get<PublicKey>(key), std::get<Signature>(sig), staged.fd()); !err.empty())
    return err;
  // The signed trusted comment must match the manifest's version text, so a validly signed older
  // package cannot pose as this release.
  if (auto err = check_signed_version(std::get<Signature>(sig).trusted_comment, release.version_text); !err.empty())
    return err;

  std::array<uint8_t, 64> header{};
  // pread reads at offset 0 without moving the descriptor's position. A failed read (n < 0) is
  // passed on as an empty header.
  ssize_t n = ::pread(staged.fd(), header.data(), header.size(), 0);
  if (auto err = check_package_format(std::span<const uint8_t>(header.data(), n > 0 ? static_cast<size_t>(n) : 0));
      !err.empty())
    return err;
  if (auto err = staged.seal(installed); !err.empty()) return err;
  // The start check runs on the sealed file at its staged path.
  if (auto err = check_can_start(staged.path()); !err.empty()) return err;
  return staged;
}

}  // namespace update
