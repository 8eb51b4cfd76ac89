#pragma once
// The printing service's commands: the printer list and the silent print of the page.
#include "host/core/commands.hpp"
#include "print/cups_client.hpp"
#include "print/silent_print.hpp"

namespace print {

struct PrintService {
  CupsServer cups;        // the scheduler both commands ask
  SilentPrint silent;     // engine and UI-thread poster come from the GTK glue
};

// "list_printers" runs inside the call on the UI thread (its waits are bounded by `cups`);
// "print_receipt_silent" runs as a task.
void add_commands(host::CommandTable& table, PrintService service);

}  // namespace print
