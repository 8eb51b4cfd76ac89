/*
 * Turns the update server's JSON release manifest into a Manifest and picks the package this build
 * downloads. read_manifest checks the fields in order and throws ManifestError naming the faulty
 * field. It collects usable per-platform entries through entry_from. select_package then matches
 * those entries against the keys from platform_keys, most specific first. is_rfc3339 only
 * validates pub_date, whose value is not kept.
 */
#include "update/manifest.hpp"

#include "host/core/outside_input.hpp"
#include "update/version.hpp"

namespace update {
namespace {

using nlohmann::json;

// Only web addresses are downloaded; anything else (file:, ftp:) would reach outside the update server.
bool is_web_address(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

// With strict false, a malformed entry is skipped as nullopt. A url that is not a web address
// throws either way, so one bad platform url rejects the whole manifest.
std::optional<PackageEntry> entry_from(const json& obj, bool strict, const std::string& where) {
  if (!obj.is_object()) {
    if (strict) throw ManifestError(where + " is not an object");
    return std::nullopt;
  }
  auto url = obj.find("url");
  auto sig = obj.find("signature");
  if (url == obj.end() || sig == obj.end() || !url->is_string() || !sig->is_string()) {
    if (strict) throw ManifestError(where + ": missing field `url` or `signature`");
    return std::nullopt;
  }
  PackageEntry e{url->get<std::string>(), sig->get<std::string>()};
  if (!is_web_address(e.url)) throw ManifestError(where + ": `url` is not an http or https address");
  return e;
}

bool digits(const std::string& s, size_t pos, size_t n) {
  // The bounds test comes first, so callers may probe past the end of the string without indexing
  // out of range.
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Callers use it only on spans that digits() has already accepted, so stoi sees plain digits.
int num(const std::string& s, size_t pos, size_t n) { return std::stoi(s.substr(pos, n)); }

}  // namespace

bool is_rfc3339(const std::string& s) {
  // YYYY-MM-DD(T|t| )HH:MM:SS[.frac](Z|z|±HH:MM)
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return false;
  // The size check of 20 covers the shortest form, "2026-12-16T12:00:00Z", so indexes up to 19 are
  // in range here.
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
  int year = num(s, 0, 4), month = num(s, 5, 2), day = num(s, 8, 2);
  int hour = num(s, 11, 2), minute = num(s, 14, 2), second = num(s, 17, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  // 2000 is leap and 1900 is not, so "1900-02-29" fails against max_day 28.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max_day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // A second of 60 is accepted, which admits a leap second.
  if (day < 1 || day > max_day || hour > 23 || minute > 59 || second > 60) return false;
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A dot must be followed by at least one digit.
    if (pos == start) return false;
  }
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  // pos + 3 >= size guards s[pos + 3]. For "+05:30", both parts are in range and the string must
  // end six characters after the sign.
  if (!digits(s, pos + 1, 2) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2)) return false;
  if (num(s, pos + 1, 2) > 23 || num(s, pos + 4, 2) > 59) return false;
  return pos + 6 == s.size();
}

Manifest read_manifest(const json& j) {
  if (!j.is_object()) throw ManifestError("the release manifest is not a JSON object");
  Manifest m;
  auto version = j.find("version");
  if (version == j.end()) throw ManifestError("missing field `version`");
  if (!version->is_string()) throw ManifestError("`version` is not a string");
  try {
    m.version = parse_version(version->get<std::string>());
  } catch (const std::exception&) {
    throw ManifestError("`version` is not a semantic version: " + host::quoted_prefix(version->get<std::string>()));
  }
  // A null notes value counts as absent.
  if (auto notes = j.find("notes"); notes != j.end() && !notes->is_null()) {
    if (!notes->is_string()) throw ManifestError("`notes` is not a string");
    m.notes = notes->get<std::string>();
  }
  if (auto date = j.find("pub_date"); date != j.end() && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339(date->get<std::string>()))
      throw ManifestError("`pub_date` is not a valid RFC 3339 date: " +
                          host::quoted_prefix(date->dump(-1, ' ', false, json::error_handler_t::replace)));
  }
  auto platforms = j.find("platforms");
  if (platforms != j.end()) {
    if (!platforms->is_object()) throw ManifestError("`platforms` is not an object");
    for (auto it = platforms->begin(); it != platforms->end(); ++it)
      if (auto e = entry_from(it.value(), false, "platform `" + host::quoted_prefix(it.key()) + "`"))
        m.platforms.emplace_back(it.key(), *e);
  }
  bool has_top = j.contains("url") || j.contains("signature");
  // The top-level pair is required whenever either field appears or platforms is missing. A
  // manifest with neither platforms nor url throws, while one with only platforms leaves package
  // empty.
  if (has_top || platforms == j.end()) m.package = entry_from(j, true, "the release manifest");
  return m;
}

std::optional<PackageEntry> select_package(const Manifest& m, const std::vector<std::string>& keys) {
  if (m.package) return m.package;
  // The caller's key order outranks manifest order. With keys {"linux-x86_64-elf",
  // "linux-x86_64"}, the -elf entry wins even when listed second.
  for (const auto& key : keys)
    for (const auto& [name, entry] : m.platforms)
      if (name == key) return entry;
  return std::nullopt;
}

std::vector<std::string> platform_keys() {
#if defined(__x86_64__)
  // Any other architecture yields "unknown" keys, which match only entries under that literal
  // name.
  const std::string arch = "x86_64";
#elif defined(__aarch64__)
  const std::string arch = "aarch64";
#else
  const std::string arch = "unknown";
#endif
  // This program is packaged as its own executable file (an ELF binary), which the update replaces.
  return {"linux-" + arch + "-elf", "linux-" + arch};
}

}  // namespace update
