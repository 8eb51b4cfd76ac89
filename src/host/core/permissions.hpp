#pragma once
// Permission tables, the capability of a window, the command table they resolve into, and the gate
// that every page call passes before any handler sees it. No GTK here: the gate decides from the
// command key, the calling window's label and the calling page's origin alone.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace host {

// The program's own table has this reserved name; framework families use their family name.
inline constexpr std::string_view kOwnTable = "__app__";

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> members;  // "identifier" (same table) or "table:identifier" (a set or permission elsewhere)
};

struct PermissionTable {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

using PermissionTables = std::map<std::string, PermissionTable, std::less<>>;

struct Capability {
  std::vector<std::string> windows;      // glob patterns over window labels
  std::vector<std::string> permissions;  // "allow-scale" (own table) or "event:default"
};

enum class PageOrigin { Local, Remote };

struct GrantEntry {
  std::string window_pattern;
  PageOrigin origin = PageOrigin::Local;
};

struct ResolvedCommands {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
};

// Reads the program's own manifest: {"permissions":[{"identifier", "commands":{"allow":[], "deny":[]}}]}.
PermissionTable parse_permission_manifest(const nlohmann::json& manifest);
// Reads a capability: {"windows":["main"], "permissions":["allow-scale", "event:default"]}.
Capability parse_capability(const nlohmann::json& capability);

// The key under which a command is granted: own commands bare, family commands "family.command".
std::string command_key(std::string_view table, std::string_view command);

// Expands the capability's grants through sets into command keys. Throws std::runtime_error on a
// reference to a table, set or permission that does not exist, or on a window pattern that is empty.
ResolvedCommands resolve_capability(const PermissionTables& tables, const Capability& capability);

bool glob_match(std::string_view pattern, std::string_view text);

// Local only for our own asset origin, compared by parsed scheme and host, never by prefix.
PageOrigin classify_origin(std::string_view committed_uri);

class PermissionGate {
 public:
  explicit PermissionGate(ResolvedCommands commands) : commands_(std::move(commands)) {}
  bool allows(std::string_view key, std::string_view window_label, PageOrigin origin) const;
  const ResolvedCommands& commands() const { return commands_; }

 private:
  ResolvedCommands commands_;
};

// "Command <key> not allowed by ACL" and "Command <name> not found"; a long name is quoted by its
// prefix (quoted_prefix).
std::string not_allowed_text(std::string_view key);
std::string not_found_text(std::string_view name);

}  // namespace host
