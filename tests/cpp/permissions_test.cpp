#include <gtest/gtest.h>

#include <map>
#include <set>

#include "host/core/permissions.hpp"
#include "host/core/framework_permissions.hpp"
#include "app/context.hpp"
#include "app/services.hpp"
#include "host/core/commands.hpp"
#include "app/embedded.hpp"

namespace {

using host::PageOrigin;

// The gate as the program builds it from its embedded manifest and capability.
const host::PermissionGate& program_gate() {
  static auto ctx = app::build_app_context(embedded::page_assets());
  return *ctx->gate;
}

// The page's commands as the program registers them: each service adds its own at start-up.
std::vector<std::string> registered_commands() {
  auto ctx = app::build_app_context(embedded::page_assets());
  app::Services services = app::make_services(*ctx);
  return app::build_command_table(services, *ctx).names();
}

// Commands registered on purpose without a grant: the page cannot call them. None today.
const std::set<std::string> kUngranted = {};

bool is_family_key(const std::string& key) {
  for (const auto& [family, table] : host::framework_permission_tables())
    if (key.rfind(family + ".", 0) == 0) return true;
  return false;
}

TEST(PermissionGate, OwnCommandsAndEventListeningPassFromMainWindowOnly) {
  const auto& gate = program_gate();
  std::vector<std::string> granted = {"event.listen"};
  for (const auto& c : registered_commands())
    if (!kUngranted.count(c)) granted.push_back(c);
  for (const auto& key : granted) {
    EXPECT_TRUE(gate.allows(key, "main", PageOrigin::Local)) << key;
    EXPECT_FALSE(gate.allows(key, "main", PageOrigin::Remote)) << key << " from a remote page";
    EXPECT_FALSE(gate.allows(key, "other", PageOrigin::Local)) << key << " from another window";
    EXPECT_FALSE(gate.allows(key, "Main", PageOrigin::Local)) << key << " from a label differing in case";
  }
}

TEST(PermissionGate, NearMissesAndUngrantedFamiliesAreRefused) {
  const auto& gate = program_gate();
  for (const char* key : {"SCALE_START", "Scale_stop", "scale_start ", " scale_start", "scale_stopp", "",
                          "scale_start\n", "event.emit", "event", "window.close", "window.set_title", "app.exit",
                          "updater.check", "http.fetch", "event.listen ", "EVENT.listen"}) {
    EXPECT_FALSE(gate.allows(key, "main", PageOrigin::Local)) << '"' << key << '"';
  }
  EXPECT_EQ(host::not_allowed_text("scale_startx"), "Command scale_startx not allowed by ACL");
}

// The command table and the permission file agree: every command the manifest names is one the
// services register, each registered command is granted by exactly one own permission of the
// window's capability or listed as ungranted on purpose, and the capability grants no own command
// that nothing registers.
TEST(PermissionGate, CommandTableAndPermissionFileAgree) {
  auto ctx = app::build_app_context(embedded::page_assets());
  const std::vector<std::string> names = registered_commands();
  const std::set<std::string> registered(names.begin(), names.end());
  ASSERT_FALSE(registered.empty());

  const auto& own = ctx->tables.at(std::string(host::kOwnTable));
  std::map<std::string, int> grants;
  for (const auto& [id, perm] : own.permissions) {
    for (const auto& c : perm.allow) {
      ++grants[c];
      EXPECT_TRUE(registered.count(c)) << id << " grants " << c << ", which no service registers";
    }
    for (const auto& c : perm.deny)
      EXPECT_TRUE(registered.count(c)) << id << " denies " << c << ", which no service registers";
  }
  for (const auto& [key, entries] : ctx->gate->commands().allowed) {
    if (is_family_key(key)) continue;
    EXPECT_TRUE(registered.count(key)) << "the capability grants " << key << ", which no service registers";
  }
  for (const auto& c : registered) {
    if (kUngranted.count(c)) {
      EXPECT_EQ(grants[c], 0) << c << " is listed as ungranted but a permission grants it";
      EXPECT_FALSE(ctx->gate->allows(c, "main", PageOrigin::Local)) << c << " is listed as ungranted but the window may call it";
      continue;
    }
    EXPECT_EQ(grants[c], 1) << c << ": registered, granted by " << grants[c] << " permissions of permissions/app.json";
    EXPECT_TRUE(ctx->gate->allows(c, "main", PageOrigin::Local))
        << c << ": registered, but capabilities/main.json does not grant the permission that allows it";
  }
  for (const auto& c : kUngranted) EXPECT_TRUE(registered.count(c)) << c << " is listed as ungranted but not registered";
}

TEST(OriginClassification, OnlyOurSchemeAndHost) {
  struct Case { const char* uri; PageOrigin origin; };
  for (const Case& c : std::initializer_list<Case>{
           {"mervolant://localhost/index.html", PageOrigin::Local},
           {"mervolant://localhost", PageOrigin::Local},
           {"MERVOLANT://localhost/x", PageOrigin::Local},
           {"mervolant://localhost.evil/index.html", PageOrigin::Remote},
           {"mervolant://localhost:80/index.html", PageOrigin::Remote},
           {"mervolant://user@localhost/index.html", PageOrigin::Remote},
           {"mervolant://other/index.html", PageOrigin::Remote},
           {"http://localhost/index.html", PageOrigin::Remote},
           {"https://example.invalid/mervolant://localhost/", PageOrigin::Remote},
           {"file:///etc/hostname", PageOrigin::Remote},
           {"", PageOrigin::Remote},
           {"about:blank", PageOrigin::Remote}}) {
    EXPECT_EQ(host::classify_origin(c.uri), c.origin) << c.uri;
  }
}

TEST(CapabilityResolution, ExpandsSetsAcrossTablesAndRejectsUnknownReferences) {
  host::PermissionTables tables;
  host::PermissionTable fam;
  fam.permissions["allow-a"] = {"allow-a", {"a"}, {}};
  fam.permissions["deny-b"] = {"deny-b", {}, {"b"}};
  fam.sets["pair"] = {"pair", {"allow-a", "deny-b"}};
  fam.default_set = host::PermissionSet{"default", {"pair"}};
  tables["fam"] = fam;
  host::PermissionTable own;
  own.permissions["allow-x"] = {"allow-x", {"x"}, {}};
  tables[std::string(host::kOwnTable)] = own;

  auto resolved = host::resolve_capability(tables, {{"main"}, {"fam:default", "allow-x"}});
  EXPECT_EQ(resolved.allowed.count("fam.a"), 1u);
  EXPECT_EQ(resolved.allowed.count("x"), 1u);
  EXPECT_EQ(resolved.denied.count("fam.b"), 1u);
  host::PermissionGate gate(resolved);
  EXPECT_FALSE(gate.allows("fam.b", "main", PageOrigin::Local));

  for (const char* bad : {"fam:missing", "nofam:default", "allow-y"})
    EXPECT_THROW(host::resolve_capability(tables, {{"main"}, {bad}}), std::runtime_error) << bad;
  EXPECT_THROW(host::resolve_capability(tables, {{}, {"allow-x"}}), std::runtime_error);
}

TEST(GlobMatch, Patterns) {
  EXPECT_TRUE(host::glob_match("main", "main"));
  EXPECT_FALSE(host::glob_match("main", "main2"));
  EXPECT_TRUE(host::glob_match("ma*", "main"));
  EXPECT_TRUE(host::glob_match("m?in", "main"));
  EXPECT_TRUE(host::glob_match("*", ""));
  EXPECT_FALSE(host::glob_match("m*x", "main"));
}

}  // namespace
