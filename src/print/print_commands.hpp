#pragma once
// The printing service's commands: the printer list and the silent print of the page.
#include "host/core/commands.hpp"
#include "print/cups_client.hpp"
#include "print/silent_print.hpp"

namespace print {

struct PrintService {
  CupsServer cups;        // the scheduler both commands ask
  SilentPrint silent;     // engine and UI-thread poster come from the GTK glue; the spooler, when
                          // none is given, is the scheduler's at `cups`
};

// Both run as tasks: a scheduler that is slow to answer holds the call, never the window.
void add_commands(host::CommandTable& table, PrintService service);

}  // namespace print
