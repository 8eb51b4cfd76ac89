#pragma once
// The printing service's commands: the printer list and the silent print of the page.
#include "host/core/commands.hpp"

namespace print {

void add_commands(host::CommandTable& table);

}  // namespace print
