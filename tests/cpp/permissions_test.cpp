/*
 * Checks the permission gate built from the program's embedded manifest: which command keys pass
 * for which window label and page origin, and that the manifest grants each own command once. It
 * also checks how URIs are classified as Local or Remote, how capability references expand across
 * tables, and how glob patterns match.
 */
#include <gtest/gtest.h>

#include "host/core/permissions.hpp"
#include "app/context.hpp"
#include "host/core/commands.hpp"
#include "app/embedded.hpp"

namespace {

using host::PageOrigin;

// The gate as the program builds it from its embedded manifest and capability.
const host::PermissionGate& program_gate() {
  // Built on the first call and kept in a function-local static, so every test that calls
  // program_gate shares one context and gate.
  static auto ctx = app::build_app_context(embedded::page_assets());
  return *ctx->gate;
}

// The ten commands the program provides itself; the manifest test compares the grants against
// exactly this list.
const std::vector<std::string> kOwnCommands = {"scale_list_ports",     "scale_start",      "scale_stop",
                                               "list_printers",        "print_receipt_silent",
                                               "app_check_update",     "app_install_update",
                                               "app_page_shown",       "app_end_storage_process",
                                               "app_storage_unavailable"};

TEST(PermissionGate, OwnCommandsAndEventListeningPassFromMainWindowOnly) {
  const auto& gate = program_gate();
  std::vector<std::string> granted = kOwnCommands;
  granted.push_back("event.listen");
  for (const auto& key : granted) {
    EXPECT_TRUE(gate.allows(key, "main", PageOrigin::Local)) << key;
    EXPECT_FALSE(gate.allows(key, "main", PageOrigin::Remote)) << key << " from a remote page";
    EXPECT_FALSE(gate.allows(key, "other", PageOrigin::Local)) << key << " from another window";
    EXPECT_FALSE(gate.allows(key, "Main", PageOrigin::Local)) << key << " from a label differing in case";
  }
}

TEST(PermissionGate, NearMissesAndUngrantedFamiliesAreRefused) {
  const auto& gate = program_gate();
  // Keys must match exactly. A change of case, surrounding spaces, a trailing newline or an extra
  // letter makes a key unknown. Families with no grant, such as window or http, are refused even
  // from main on a local page.
  for (const char* key : {"SCALE_START", "Scale_stop", "scale_start ", " scale_start", "scale_stopp", "",
                          "scale_start\n", "event.emit", "event", "window.close", "window.set_title", "app.exit",
                          "updater.check", "http.fetch", "event.listen ", "EVENT.listen"}) {
    EXPECT_FALSE(gate.allows(key, "main", PageOrigin::Local)) << '"' << key << '"';
  }
  // The refusal text names the command just as it was given.
  EXPECT_EQ(host::not_allowed_text("scale_startx"), "Command scale_startx not allowed by ACL");
}

// Every command the dispatcher knows must be granted by exactly one own permission, and the
// manifest must name no command that is not one of the program's.
TEST(PermissionGate, ManifestCoversExactlyTheOwnCommands) {
  auto ctx = app::build_app_context(embedded::page_assets());
  const auto& own = ctx->tables.at(std::string(host::kOwnTable));
  std::map<std::string, int> grants;
  // Counts how many own-table permissions allow each command. A command granted twice would count
  // 2, and one missing from kOwnCommands would make the map hold more than ten entries.
  for (const auto& [id, perm] : own.permissions)
    for (const auto& c : perm.allow) ++grants[c];
  EXPECT_EQ(grants.size(), kOwnCommands.size());
  for (const auto& c : kOwnCommands) EXPECT_EQ(grants[c], 1) << c;
}

TEST(OriginClassification, OnlyOurSchemeAndHost) {
  struct Case { const char* uri; PageOrigin origin; };
  // Local needs the mervolant scheme, in any case, and the bare host localhost. A port, a user
  // part, a longer host, another scheme, or the text appearing only in a path gives Remote, as do
  // an empty string and about:blank.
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

  // fam:default expands through the set pair into allow-a and deny-b. Keys from the fam table get
  // the "fam." prefix, while the own table's allow-x gives the bare key x.
  auto resolved = host::resolve_capability(tables, {{"main"}, {"fam:default", "allow-x"}});
  EXPECT_EQ(resolved.allowed.count("fam.a"), 1u);
  EXPECT_EQ(resolved.allowed.count("x"), 1u);
  EXPECT_EQ(resolved.denied.count("fam.b"), 1u);
  host::PermissionGate gate(resolved);
  EXPECT_FALSE(gate.allows("fam.b", "main", PageOrigin::Local));

  // Each of these throws: a set the table lacks, a table that does not exist, and an own
  // permission that is not defined. The next line shows that a capability with an empty label list
  // throws too.
  for (const char* bad : {"fam:missing", "nofam:default", "allow-y"})
    EXPECT_THROW(host::resolve_capability(tables, {{"main"}, {bad}}), std::runtime_error) << bad;
  EXPECT_THROW(host::resolve_capability(tables, {{}, {"allow-x"}}), std::runtime_error);
}

TEST(GlobMatch, Patterns) {
  // A pattern must match the whole label: * takes any run of characters, including none, and ?
  // takes exactly one.
  EXPECT_TRUE(host::glob_match("main", "main"));
  EXPECT_FALSE(host::glob_match("main", "main2"));
  EXPECT_TRUE(host::glob_match("ma*", "main"));
  EXPECT_TRUE(host::glob_match("m?in", "main"));
  EXPECT_TRUE(host::glob_match("*", ""));
  EXPECT_FALSE(host::glob_match("m*x", "main"));
}

}  // namespace
