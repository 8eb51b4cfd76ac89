#include "print/silent_print.hpp"

#include "print/print_text.hpp"

namespace print {

host::CommandReply print_receipt_silent(const SilentPrint& svc, const host::AppWindow& window,
                                        const std::string& printer, uint32_t copies) {
  PrintJob job;
  job.printer = trim_unicode_space(printer);
  job.copies = copies;
  if (job.printer.empty()) return host::CommandReply::failure(kChoosePrinterText);
  job.queue = job.printer.substr(0, job.printer.find('/'));
  if (!svc.engine || !svc.post_to_ui)
    return host::CommandReply::failure(std::string(kWindowUnreachablePrefix) + "no print engine in this build");
  if (svc.printer_lookup) {
    PrinterFacts facts = svc.printer_lookup(job.printer);
    if (facts.refuses_jobs) return host::CommandReply::failure(printer_unavailable_text(job.printer));
    job.paper = facts.paper;
  }

  PrintChannel channel;
  PrintChannel::Receiver receiver = channel.receiver();
  // The closure owns both senders: dropped without running, it closes the channel.
  auto on_ui = [engine = svc.engine, window, job, done = channel.sender(), error = channel.sender()]() mutable {
    std::optional<std::string> failed = engine->start(window, job, std::move(done));
    if (failed) error.send(PrintOutcome::failure(std::move(*failed)));
    error.reset();
  };
  try {
    svc.post_to_ui(std::move(on_ui));
  } catch (const std::exception& e) {
    return host::CommandReply::failure(std::string(kWindowUnreachablePrefix) + e.what());
  }
  std::optional<PrintOutcome> got = receiver.receive_for(svc.limit);
  if (!got) return host::CommandReply::failure(kTimeoutText);
  if (got->error) return host::CommandReply::failure(std::move(*got->error));
  return host::CommandReply::success();
}

}  // namespace print
