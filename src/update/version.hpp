#pragma once
// Release versions: reading a manifest's version, the order in which releases follow each other
// (numbers first, a pre-release below its release, then the build part) and the written form that
// reaches the page.
#include <optional>
#include <string>
#include <string_view>

#include "app/context.hpp"

namespace update {

// Reads a semantic version; leading "v" letters are not part of it. Throws std::invalid_argument.
app::SemVer parse_version(std::string_view text);
std::optional<app::SemVer> try_parse_version(std::string_view text);

// Negative, zero or positive as `a` comes before, with or after `b`.
int compare_versions(const app::SemVer& a, const app::SemVer& b);

// major.minor.patch, then "-" and the pre-release part, then "+" and the build part.
std::string format_version(const app::SemVer& v);

}  // namespace update
