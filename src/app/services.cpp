/*
 * Creates the shared scale state and relaunch object, then registers each service's commands into
 * one table. The table is built after `run` has set the UI posters and window callbacks on
 * Services, because the command builders take them from there.
 */
#include "app/services.hpp"

#include "host/core/storage_commands.hpp"
#include "scale/scale_commands.hpp"
#include "time_zone/time_zone_commands.hpp"
#include "update/update_commands.hpp"

namespace app {

Services make_services(const AppContext& /*context*/) {
  Services s;
  s.scale = std::make_shared<scale::ScaleState>();
  s.relaunch = std::make_shared<update::Relaunch>();
  return s;
}

host::CommandTable build_command_table(const Services& services, const AppContext& context) {
  host::CommandTable table;
  scale::add_commands(table, services.scale, services.scale_post_to_ui);
  print::add_commands(table, services.print);
  update::add_commands(table, context.config.updater, context.package.version, services.relaunch, services.page_started);
  // Storage commands get a 5000 ms limit and the window's storage_unavailable check.
  host::add_storage_commands(table, {0, host::kNetworkProcessProgram, std::chrono::milliseconds(5000), services.storage_unavailable});
  time_zone::add_commands(table);
  return table;
}

}  // namespace app
