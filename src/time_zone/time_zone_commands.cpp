#include "time_zone/time_zone_commands.hpp"

#include <chrono>

#include "time_zone/zone_table.hpp"

namespace time_zone {

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void add_commands(host::CommandTable& table, NowMs now) {
  // A task: the table takes a few thousand conversions, which the window need not wait for.
  table.add("local_time_zone", {host::Runs::Task, [now](const host::PageCall&, const host::CallContext&) {
                                  std::int64_t ms = now();
                                  // floor to the second the moment falls in, before as after the epoch
                                  std::int64_t s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
                                  ZoneTable t = system_zone_table(s);
                                  return host::CommandReply::success(zone_json(t, ms, system_offset(s)));
                                }});
}

}  // namespace time_zone
