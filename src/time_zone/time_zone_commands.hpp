#pragma once
// The time zone service's command: "local_time_zone" answers the machine's zone table (zone_table.hpp)
// around now, read afresh from the system's zone data at every call.
#include <cstdint>
#include <functional>

#include "host/core/commands.hpp"

namespace time_zone {

// The host's clock, in ms since the epoch; tests give their own.
using NowMs = std::function<std::int64_t()>;

std::int64_t system_now_ms();

void add_commands(host::CommandTable& table, NowMs now = system_now_ms);

}  // namespace time_zone
