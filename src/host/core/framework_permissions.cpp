/*
 * Builds the event family's table under kEventFamily: an allow- and a deny- permission per
 * command, and a default set of the allow- ones.
 */
#include "host/core/framework_permissions.hpp"

namespace host {

PermissionTables framework_permission_tables() {
  PermissionTable events;
  PermissionSet defaults{"default", {}};
  for (std::string command : {"listen", "unlisten"}) {
    std::string dashed = command;
    // Permission names use dashes; the listed command keeps its underscores.
    for (char& c : dashed)
      if (c == '_') c = '-';
    events.permissions["allow-" + dashed] = Permission{"allow-" + dashed, {command}, {}};
    events.permissions["deny-" + dashed] = Permission{"deny-" + dashed, {}, {command}};
    defaults.members.push_back("allow-" + dashed);
  }
  events.default_set = defaults;
  PermissionTables tables;
  tables.emplace(std::string(kEventFamily), std::move(events));
  return tables;
}

}  // namespace host
