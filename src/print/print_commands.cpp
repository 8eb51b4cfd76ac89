/*
 * Registers the printer list and the silent print as task commands. Both lambdas capture one
 * shared, const PrintService, so any default it needs must be filled in before it is wrapped and
 * shared.
 */
#include "print/print_commands.hpp"

#include "host/core/invoke_args.hpp"

namespace print {

void add_commands(host::CommandTable& table, PrintService service) {
  // Without a given spooler, the silent print uses one on the same scheduler the printer list
  // asks; once the service is wrapped as const, it can no longer gain one.
  if (!service.silent.spooler) service.silent.spooler = std::make_shared<CupsSpooler>(service.cups);
  auto shared = std::make_shared<const PrintService>(std::move(service));
  table.add("list_printers", {host::Runs::Task, [shared](const host::PageCall&, const host::CallContext&) {
                                PrinterList list = list_printers_within(shared->cups);
                                if (!list.ok) return host::CommandReply::failure(list.error);
                                return host::CommandReply::success(printer_names_json(list.names));
                              }});
  table.add("print_receipt_silent",
            {host::Runs::Task, [shared](const host::PageCall& call, const host::CallContext& ctx) {
               std::string printer = host::take_string(call.args, "printer", call.name);
               uint32_t copies = host::take_u32(call.args, "copies", call.name);
               return print_receipt_silent(shared->silent, ctx.window, printer, copies);
             }});
}

}  // namespace print
