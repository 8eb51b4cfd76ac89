/*
 * Turns the program's manifest and a window's capability into a table of command keys, each with
 * the window patterns it is allowed or denied for, and checks each call against that table.
 * resolve_capability walks every grant through sets, possibly in other tables, down to
 * permissions, then records each capability window once per key with a Local origin.
 * PermissionGate::allows lets a matching deny win over an allow, and glob_match compares labels
 * with * and ?.
 */
#include "host/core/permissions.hpp"

#include <set>
#include <stdexcept>

#include "host/core/asset_origin.hpp"
#include "host/core/outside_input.hpp"

namespace host {

using nlohmann::json;

PermissionTable parse_permission_manifest(const json& manifest) {
  PermissionTable table;
  // A missing "permissions", "identifier" or "commands" makes at() throw; "allow" and "deny" may
  // each be absent and then stay empty.
  for (const json& p : manifest.at("permissions")) {
    Permission perm;
    perm.identifier = p.at("identifier").get<std::string>();
    const json& cmds = p.at("commands");
    if (cmds.contains("allow")) perm.allow = cmds.at("allow").get<std::vector<std::string>>();
    if (cmds.contains("deny")) perm.deny = cmds.at("deny").get<std::vector<std::string>>();
    // emplace keeps the first entry and reports false on a repeat, so a duplicate identifier is an
    // error rather than an overwrite.
    if (!table.permissions.emplace(perm.identifier, perm).second)
      throw std::runtime_error("permission listed twice: " + perm.identifier);
  }
  return table;
}

Capability parse_capability(const json& capability) {
  Capability cap;
  cap.windows = capability.at("windows").get<std::vector<std::string>>();
  cap.permissions = capability.at("permissions").get<std::vector<std::string>>();
  return cap;
}

std::string command_key(std::string_view table, std::string_view command) {
  // command_key("event", "listen") gives "event.listen", while command_key(kOwnTable,
  // "scale_start") gives "scale_start".
  if (table == kOwnTable) return std::string(command);
  return std::string(table) + "." + std::string(command);
}

namespace {

struct Resolver {
  const PermissionTables& tables;
  std::vector<std::string> allowed_keys, denied_keys;
  std::set<std::string> visiting;

  const PermissionTable& table_named(std::string_view name) {
    auto it = tables.find(name);
    if (it == tables.end()) throw std::runtime_error("unknown permission table: " + std::string(name));
    return it->second;
  }

  void expand_set(std::string_view table_name, const PermissionSet& set) {
    std::string mark = std::string(table_name) + ":" + set.identifier;
    // visiting holds the sets on the current path, so a set that reaches itself again throws
    // instead of recursing forever; erasing it afterwards lets separate grants reach the same set
    // twice.
    if (!visiting.insert(mark).second) throw std::runtime_error("permission set refers to itself: " + mark);
    for (const std::string& m : set.members) expand(table_name, m);
    visiting.erase(mark);
  }

  // `ref` is "identifier" within `table_name`, or "table:identifier".
  void expand(std::string_view table_name, std::string_view ref) {
    // A colon switches table for this reference and everything it expands into: "event:default"
    // met within "__app__" looks up "default" in table "event".
    size_t colon = ref.find(':');
    if (colon != std::string_view::npos) {
      table_name = ref.substr(0, colon);
      ref = ref.substr(colon + 1);
    }
    const PermissionTable& table = table_named(table_name);
    // "default" names the default set only when the table has one; sets are tried before
    // permissions, so a set hides a permission of the same identifier.
    if (ref == "default" && table.default_set) return expand_set(table_name, *table.default_set);
    if (auto s = table.sets.find(std::string(ref)); s != table.sets.end()) return expand_set(table_name, s->second);
    auto p = table.permissions.find(std::string(ref));
    if (p == table.permissions.end())
      throw std::runtime_error("unknown permission: " + std::string(table_name) + ":" + std::string(ref));
    // Commands are keyed by the table the permission was found in, not the one the grant started
    // from.
    for (const auto& c : p->second.allow) allowed_keys.push_back(command_key(table_name, c));
    for (const auto& c : p->second.deny) denied_keys.push_back(command_key(table_name, c));
  }
};

}  // namespace

ResolvedCommands resolve_capability(const PermissionTables& tables, const Capability& capability) {
  if (capability.windows.empty()) throw std::runtime_error("capability names no window");
  for (const auto& w : capability.windows)
    if (w.empty()) throw std::runtime_error("empty window pattern");
  Resolver r{tables, {}, {}, {}};
  // Top-level grants without a colon are looked up in the program's own table.
  for (const std::string& grant : capability.permissions) r.expand(kOwnTable, grant);

  ResolvedCommands out;
  // Appends each capability window to the key's list unless that pattern is already there, so a
  // key reached by two grants keeps one entry per window.
  auto add = [&](auto& map, const std::string& key) {
    auto& entries = map[key];
    for (const auto& w : capability.windows) {
      bool seen = false;
      for (const auto& e : entries) seen = seen || e.window_pattern == w;
      if (!seen) entries.push_back(GrantEntry{w, PageOrigin::Local});
    }
  };
  for (const auto& k : r.allowed_keys) add(out.allowed, k);
  for (const auto& k : r.denied_keys) add(out.denied, k);
  return out;
}

// On a mismatch it returns to the last * and lets it take one more character: a*c over "abbc" has
// the star take "", then "b", then "bb", and then "c" matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars were skipped above, so they match an empty rest.
  return p == pattern.size();
}

PageOrigin classify_origin(std::string_view uri) {
  return is_asset_origin_uri(uri) ? PageOrigin::Local : PageOrigin::Remote;
}

// A key in neither map is refused. Entries from resolve_capability are all Local, so with such a
// table a Remote page matches nothing.
bool PermissionGate::allows(std::string_view key, std::string_view window_label, PageOrigin origin) const {
  auto matches = [&](const std::vector<GrantEntry>& entries) {
    for (const auto& e : entries)
      if (e.origin == origin && glob_match(e.window_pattern, window_label)) return true;
    return false;
  };
  if (auto d = commands_.denied.find(key); d != commands_.denied.end() && matches(d->second)) return false;
  auto a = commands_.allowed.find(key);
  return a != commands_.allowed.end() && matches(a->second);
}

std::string not_allowed_text(std::string_view key) { return "Command " + quoted_prefix(key) + " not allowed by ACL"; }
std::string not_found_text(std::string_view name) { return "Command " + quoted_prefix(name) + " not found"; }

}  // namespace host
