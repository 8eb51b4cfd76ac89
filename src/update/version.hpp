#pragma once
// Release versions: the running program's own version, reading a manifest's version, the order in
// which releases follow each other (numbers first, a pre-release below its release, then the build
// part) and the written form that reaches the page.
#include <optional>
#include <string>
#include <string_view>

namespace update {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};

// Reads major.minor.patch (each at most nine digits, no leading zero), then an optional "-" and
// pre-release part and "+" and build part, neither empty. Throws std::invalid_argument.
SemVer parse_semver(std::string_view text);

// Reads a semantic version; leading "v" letters are not part of it, and the pre-release and build
// parts are dot-separated identifiers. Throws std::invalid_argument.
SemVer parse_version(std::string_view text);
std::optional<SemVer> try_parse_version(std::string_view text);

// Negative, zero or positive as `a` comes before, with or after `b`.
int compare_versions(const SemVer& a, const SemVer& b);

// major.minor.patch, then "-" and the pre-release part, then "+" and the build part.
std::string format_version(const SemVer& v);

}  // namespace update
