#pragma once
// The scale service's commands: listing ports, starting and stopping the reader.
#include <memory>

#include "host/core/commands.hpp"
#include "scale/scale_state.hpp"

namespace scale {

void add_commands(host::CommandTable& table, std::shared_ptr<ScaleState> state);

}  // namespace scale
