#include <gtest/gtest.h>

#include <string>

#include "app/build_config.hpp"
#include "app/context.hpp"
#include "app/embedded.hpp"

namespace {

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

}  // namespace
