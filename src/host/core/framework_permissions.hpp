#pragma once
// The framework's own command families and their permission tables. The page needs one family:
// events, behind listenNative. Each command has an "allow-" and a "deny-" permission; the default
// set allows listening and unlistening.
#include "host/core/permissions.hpp"

namespace host {

inline constexpr std::string_view kEventFamily = "event";

// The framework's tables; the program's own table is added under kOwnTable by the caller.
PermissionTables framework_permission_tables();

}  // namespace host
