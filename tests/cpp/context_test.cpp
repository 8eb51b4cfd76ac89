#include <gtest/gtest.h>
#include <sodium.h>

#include "app/build_config.hpp"
#include "app/context.hpp"
#include "app/embedded.hpp"

namespace {

std::string b64(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string key_file(const std::string& comment_id, const std::string& record) {
  return b64("untrusted comment: minisign public key " + comment_id + "\n" + b64(record) + "\n");
}

TEST(BuildAppContext, CarriesTheProgramsIdentityWindowAndUpdateSettings) {
  auto ctx = app::build_app_context(embedded::page_assets());
  EXPECT_EQ(ctx->config.product_name, "Mervolant");
  EXPECT_EQ(ctx->config.identifier, "com.vosk.receive");
  EXPECT_EQ(ctx->config.version, app::kVersion);
  EXPECT_EQ(ctx->config.window.label, "main");
  EXPECT_EQ(ctx->config.window.title, "Mervolant — محطة استلام المشتريات");
  EXPECT_EQ(ctx->config.window.width, 1366);
  EXPECT_EQ(ctx->config.window.height, 850);
  EXPECT_EQ(ctx->package.version.major, 1u);
  EXPECT_EQ(ctx->package.version.minor, 0u);
  EXPECT_EQ(ctx->package.version.patch, 8u);
  ASSERT_EQ(ctx->config.updater.endpoints.size(), 1u);
  const std::string& endpoint = ctx->config.updater.endpoints[0];
  EXPECT_NE(endpoint.find("/vosk-receive-app/latest.json"), std::string::npos);
  EXPECT_EQ(ctx->config.updater.to_json().dump(),
            nlohmann::ordered_json({{"endpoints", {endpoint}},
                                    {"pubkey", ctx->config.updater.pubkey},
                                    {"windows", {{"installMode", "passive"}}}})
                .dump());
  EXPECT_FALSE(ctx->icon_pngs.empty());
  EXPECT_FALSE(ctx->bridge_script.empty());
}

TEST(MinisignPubkey, ValidatorTable) {
  ASSERT_GE(sodium_init(), 0);
  std::string good_record = "Ed" + std::string(8, '\x11') + std::string(32, '\x22');
  std::string good = key_file("1111111111111111", good_record);
  ASSERT_EQ(good.size(), 152u);
  struct Case { std::string key; bool ok; const char* what; };
  for (const Case& c : std::vector<Case>{
           {good, true, "good"},
           {good.substr(0, 148), false, "short"},
           {std::string(152, '*'), false, "not base64"},
           {b64(std::string(113, 'a')), false, "one line"},
           {key_file("111111111111111G", good_record), false, "id not hex"},
           {key_file("1111111111111111", "Ed" + std::string(39, '\x22')).substr(0, 152), false, "record 41 bytes"},
           {key_file("1111111111111111", "Xd" + std::string(40, '\x22')), false, "not Ed"},
       }) {
    EXPECT_EQ(app::check_minisign_pubkey(c.key).empty(), c.ok) << c.what << ": " << app::check_minisign_pubkey(c.key);
  }
}

TEST(SemVer, ParsesAndRefuses) {
  auto v = app::parse_semver("1.0.8");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.patch, 8u);
  auto pre = app::parse_semver("2.1.0-beta.1+build5");
  EXPECT_EQ(pre.pre_release, "beta.1");
  EXPECT_EQ(pre.build, "build5");
  for (const char* bad : {"1.0", "1.0.8.1", "01.0.8", "1.x.8", "", "1.0.8-", "1.0.8+"})
    EXPECT_THROW(app::parse_semver(bad), std::invalid_argument) << bad;
}

}  // namespace
