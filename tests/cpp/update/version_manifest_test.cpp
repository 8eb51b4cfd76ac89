/*
 * Tests release-version parsing and ordering, the strict semantic-version parser, and the manifest
 * reader. For versions, `parse_version` allows one leading lowercase "v", `compare_versions` is
 * checked in both directions on each pair, and `format_version` gives the written form. For
 * manifests, `read_manifest` must throw `ManifestError` with a given text on malformed JSON, read
 * optional notes and RFC 3339 dates, and hand its result to `select_package`, which picks a
 * download for this platform from `platform_keys`.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "update/manifest.hpp"
#include "update/version.hpp"

namespace {

using update::compare_versions;
using update::parse_version;

// Reduces a comparison result to -1, 0 or 1, so only its sign is checked.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(Versions, OrderOfReleases) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of compare(a, b)
  };
  // Numeric parts compare as numbers, so 1.0.10 > 1.0.9. A pre-release sorts below its release,
  // and a numeric identifier sorts below an alphanumeric one ("1" < "alpha"). Build metadata takes
  // part in the order too, numerically (+2 < +10).
  const Case cases[] = {
      {"1.0.9", "1.0.8", 1},         {"1.0.8", "1.0.8", 0},           {"1.0.7", "1.0.8", -1},
      {"1.0.10", "1.0.9", 1},        {"2.0.0", "1.99.99", 1},         {"1.1.0", "1.0.99", 1},
      {"1.0.8-rc.1", "1.0.8", -1},   {"1.0.9-rc.1", "1.0.8", 1},      {"1.0.8-alpha", "1.0.8-alpha.1", -1},
      {"1.0.8-alpha.1", "1.0.8-alpha.beta", -1}, {"1.0.8-beta.2", "1.0.8-beta.11", -1},
      {"1.0.8-beta.11", "1.0.8-rc.1", -1},       {"1.0.8-1", "1.0.8-alpha", -1},
      {"v1.0.9", "1.0.9", 0},        {"1.0.8+build.2", "1.0.8", 1},   {"1.0.8+2", "1.0.8+10", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compare_versions(parse_version(c.a), parse_version(c.b))), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, so the order is antisymmetric.
    EXPECT_EQ(sign(compare_versions(parse_version(c.b), parse_version(c.a))), -c.order) << c.b << " vs " << c.a;
  }
}

// `parse_semver` requires exactly three numbers without leading zeros, and a non-empty part after
// '-' or '+'; otherwise it throws `std::invalid_argument`.
TEST(SemVer, ParsesAndRefuses) {
  auto v = update::parse_semver("1.0.8");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.patch, 8u);
  // The pre-release and build parts are stored without their '-' and '+'.
  auto pre = update::parse_semver("2.1.0-beta.1+build5");
  EXPECT_EQ(pre.pre_release, "beta.1");
  EXPECT_EQ(pre.build, "build5");
  for (const char* bad : {"1.0", "1.0.8.1", "01.0.8", "1.x.8", "", "1.0.8-", "1.0.8+"})
    EXPECT_THROW(update::parse_semver(bad), std::invalid_argument) << bad;
}


// `format_version` drops the "v" and keeps pre-release and build. `try_parse_version` returns a
// false value instead of throwing, and also refuses spaces, an uppercase or repeated v, a numeric
// pre-release part with a leading zero, empty identifiers and '_'.
TEST(Versions, WrittenFormAndRefusedTexts) {
  EXPECT_EQ(update::format_version(parse_version("v1.0.9")), "1.0.9");
  EXPECT_EQ(update::format_version(parse_version("1.0.9-rc.1+build.5")), "1.0.9-rc.1+build.5");
  for (const char* bad : {"", "1.0", "1.0.9.1", "01.0.9", "1.0.9-", "1.0.9+", "1.0.9-01", "1.0.9-a..b", "1.0.9-a_b",
                          "1.0.x", " 1.0.9", "1.0.9 ", "vv1.0.9", "vvvvvvvv1.0.9", "v", "V1.0.9"})
    EXPECT_FALSE(update::try_parse_version(bad)) << '"' << bad << '"';
}

// A minimal readable manifest; `update` overwrites or adds the keys given in `extra`.
nlohmann::json manifest(nlohmann::json extra) {
  nlohmann::json j = {{"version", "1.0.9"}, {"url", "https://h/p"}, {"signature", "c2ln"}};
  j.update(extra);
  return j;
}

// Each case must throw `ManifestError` with `says` in its message; reading without an error counts
// as a failure.
TEST(Manifest, WhatMakesItUnreadable) {
  struct Case {
    nlohmann::json json;
    const char* says;
  };
  const Case cases[] = {
      {nlohmann::json::array(), "not a JSON object"},
      {{{"url", "https://h/p"}, {"signature", "s"}}, "missing field `version`"},
      {manifest({{"version", 109}}), "`version` is not a string"},
      {manifest({{"version", "1.0"}}), "not a semantic version"},
      {manifest({{"pub_date", "yesterday"}}), "pub_date"},
      {manifest({{"pub_date", "2026-02-30T10:00:00Z"}}), "pub_date"},
      {{{"version", "1.0.9"}}, "missing field `url` or `signature`"},
      {{{"version", "1.0.9"}, {"url", "https://h/p"}}, "missing field `url` or `signature`"},
      {manifest({{"url", "file:///etc/passwd"}}), "not an http or https address"},
      {{{"version", "1.0.9"}, {"platforms", {{"linux-x86_64", {{"url", "file:///x"}, {"signature", "s"}}}}}},
       "not an http or https address"},
      {{{"version", "1.0.9"}, {"platforms", "linux"}}, "`platforms` is not an object"},
      {manifest({{"notes", 5}}), "`notes` is not a string"},
  };
  for (const auto& c : cases) {
    try {
      update::read_manifest(c.json);
      ADD_FAILURE() << "read: " << c.json.dump();
    } catch (const update::ManifestError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what() << " for " << c.json.dump();
    }
  }
}

// An absent notes field and a null one both give no notes, while "" gives present, empty notes.
TEST(Manifest, NotesDatesAndThePlatformEntry) {
  EXPECT_FALSE(update::read_manifest(manifest(nlohmann::json::object())).notes);
  EXPECT_FALSE(update::read_manifest(manifest({{"notes", nullptr}})).notes);
  EXPECT_EQ(*update::read_manifest(manifest({{"notes", ""}})).notes, "");
  EXPECT_EQ(*update::read_manifest(manifest({{"notes", "a\nb"}})).notes, "a\nb");
  // Lowercase 't' and 'z', fractional seconds and numeric offsets are accepted. Refused are a date
  // alone, month 13, 29 February of 2025, hour 24, a missing zone and a one-digit offset hour.
  for (const char* ok : {"2026-12-16T12:00:00Z", "2026-12-16T12:00:00.123+02:00", "2024-02-29t00:00:00z"})
    EXPECT_TRUE(update::is_rfc3339(ok)) << ok;
  for (const char* bad : {"2026-12-16", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2026-12-16T24:00:00Z",
                          "2026-12-16T12:00:00", "2026-12-16T12:00:00+2:00"})
    EXPECT_FALSE(update::is_rfc3339(bad)) << bad;

  // The more specific key comes first, and `select_package` tries the keys in that order.
  const auto keys = update::platform_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1], "linux-x86_64");
  EXPECT_EQ(keys[0], "linux-x86_64-elf");
  auto entry = [](const char* u) { return nlohmann::json{{"url", u}, {"signature", "s"}}; };
  nlohmann::json both = {{"version", "1.0.9"},
                         {"platforms",
                          {{"windows-x86_64", entry("https://h/win")},
                           {"linux-x86_64", entry("https://h/generic")},
                           {"linux-x86_64-elf", entry("https://h/elf")}}}};
  EXPECT_EQ(update::select_package(update::read_manifest(both), keys)->url, "https://h/elf");
  // An entry without a signature is skipped, so the generic entry is picked.
  both["platforms"]["linux-x86_64-elf"] = {{"url", "https://h/elf"}};  // unusable: no signature
  EXPECT_EQ(update::select_package(update::read_manifest(both), keys)->url, "https://h/generic");
  nlohmann::json windows_only = {{"version", "1.0.9"}, {"platforms", {{"windows-x86_64", entry("https://h/win")}}}};
  // With no entry for these keys the result is empty.
  EXPECT_FALSE(update::select_package(update::read_manifest(windows_only), keys));
  // One package for every platform wins over the per-platform entries.
  nlohmann::json top = both;
  top["url"] = "https://h/top";
  top["signature"] = "s";
  EXPECT_EQ(update::select_package(update::read_manifest(top), keys)->url, "https://h/top");
}

}  // namespace
