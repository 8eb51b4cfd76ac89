/*
 * Reads, orders and writes semantic versions. parse_semver cuts off the build part at the first
 * '+', then the pre-release part at the first '-', then reads three numbers. parse_version adds a
 * single leading-'v' strip and checks the identifiers. compare_versions ranks the numbers, then
 * whether there is a pre-release, then the pre-release identifiers, then the build part.
 */
#include "update/version.hpp"

#include <stdexcept>
#include <vector>

namespace update {
namespace {

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t dot = s.find('.', pos);
    // Empty pieces are kept: "a..b" gives "a", "", "b", and an empty text gives one empty piece.
    out.push_back(s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    if (dot == std::string_view::npos) return out;
    pos = dot + 1;
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Identifiers are non-empty runs of [0-9A-Za-z-]; numeric pre-release identifiers have no leading zero.
bool valid_identifiers(std::string_view part, bool pre_release) {
  // An empty part means the part is absent, which is allowed.
  if (part.empty()) return true;
  for (std::string_view id : split_dots(part)) {
    if (id.empty()) return false;
    for (char c : id) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // "01" is refused in a pre-release but allowed in a build part.
    if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

int compare_numeric_text(std::string_view a, std::string_view b) {
  // Leading zeros (possible in build parts) do not change the number; the longer text then ranks higher.
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
  };
  std::string_view sa = strip(a), sb = strip(b);
  // Numbers are compared as text, so there is no overflow. After zeros are stripped, a longer
  // numeral is larger, and equal lengths compare digit by digit.
  if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
  if (int c = sa.compare(sb); c != 0) return c < 0 ? -1 : 1;
  // Equal values differ only in leading zeros: "007" ranks above "7".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// Dot-separated identifiers left to right: numbers by value and below words, words in ASCII order;
// when one list is a prefix of the other, the shorter ranks lower.
int compare_identifiers(std::string_view a, std::string_view b) {
  auto ia = split_dots(a), ib = split_dots(b);
  for (size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    bool na = all_digits(ia[i]), nb = all_digits(ib[i]);
    int c;
    if (na && nb) c = compare_numeric_text(ia[i], ib[i]);
    else if (na != nb) c = na ? -1 : 1;
    else c = ia[i].compare(ib[i]) < 0 ? -1 : (ia[i] == ib[i] ? 0 : 1);
    if (c != 0) return c;
  }
  if (ia.size() == ib.size()) return 0;
  // "alpha" ranks below "alpha.1".
  return ia.size() < ib.size() ? -1 : 1;
}

int cmp(unsigned a, unsigned b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // In "1.0.0-rc+b.1" the build is "b.1", and the pre-release is then "rc".
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? core.find('.', pos) : core.size();
    if (end == std::string_view::npos) throw std::invalid_argument("not a semantic version: " + std::string(text));
    std::string_view num = core.substr(pos, end - pos);
    // At most nine digits keeps n below 10^9, which fits in a 32-bit unsigned.
    if (num.empty() || num.size() > 9 || (num.size() > 1 && num[0] == '0'))
      throw std::invalid_argument("not a semantic version: " + std::string(text));
    unsigned n = 0;
    for (char c : num) {
      if (c < '0' || c > '9') throw std::invalid_argument("not a semantic version: " + std::string(text));
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    *parts[i] = n;
    pos = end + 1;
  }
  // Refuses text that has a '-' or '+' while the matching part came out empty, e.g. "1.0.0-" or
  // "1.0.0+".
  if ((text.find('-') != std::string_view::npos && v.pre_release.empty()) ||
      (text.find('+') != std::string_view::npos && v.build.empty()))
    throw std::invalid_argument("not a semantic version: " + std::string(text));
  return v;
}

SemVer parse_version(std::string_view text) {
  std::string_view t = text;
  // "vv1.0.0" still fails, because only one 'v' is removed.
  if (!t.empty() && t.front() == 'v') t.remove_prefix(1);  // one leading "v" at most
  SemVer v = parse_semver(t);
  if (!valid_identifiers(v.pre_release, true) || !valid_identifiers(v.build, false) ||
      v.pre_release.find('+') != std::string::npos)
    throw std::invalid_argument("not a semantic version: " + std::string(text));
  return v;
}

std::optional<SemVer> try_parse_version(std::string_view text) {
  try {
    return parse_version(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int compare_versions(const SemVer& a, const SemVer& b) {
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre_release, b.pre_release)) return c;
  // Here a version without a build part ranks below one with it: "1.0.0" comes before "1.0.0+b".
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

std::string format_version(const SemVer& v) {
  // The text is rebuilt from the fields, so a leading 'v' from the input never reappears.
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) s += "-" + v.pre_release;
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

}  // namespace update
