#pragma once
// The update service's commands: checking for a signed release and installing it.
#include "app/context.hpp"
#include "host/core/commands.hpp"

namespace update {

void add_commands(host::CommandTable& table, const app::UpdateSettings& settings);

}  // namespace update
