#pragma once
// The native services of this build and the command table they fill. Each service is made once at
// start-up, handed what it needs, and registers its own commands.
#include <functional>
#include <memory>

#include "app/context.hpp"
#include "host/core/commands.hpp"
#include "print/print_commands.hpp"
#include "scale/scale_delivery.hpp"
#include "scale/scale_state.hpp"
#include "update/relaunch.hpp"

namespace app {

struct Services {
  std::shared_ptr<scale::ScaleState> scale;
  // The scale's events reach the page through the GTK glue's UI-thread poster (set by `run`);
  // without it each delivery goes out from the reader's own thread.
  scale::UiPoster scale_post_to_ui;
  // The print engine and the UI-thread poster are the GTK glue's (set by `run`); without them a
  // silent print is refused with its text.
  print::PrintService print;
  // Set up by the start-up code once the main loop exists; an installed update asks it to restart.
  std::shared_ptr<update::Relaunch> relaunch;
  // The window's ways to end a start that cannot bring the page up and to hear that the page has
  // started (set by `run`); without them a storage that does not open is refused, and a start is
  // not reported.
  std::function<bool()> storage_unavailable;
  std::function<void()> page_started;
};

Services make_services(const AppContext& context);

host::CommandTable build_command_table(const Services& services, const AppContext& context);

}  // namespace app
