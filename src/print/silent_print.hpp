#pragma once
// "print_receipt_silent": prints the calling window's page on a named printer without a dialog.
// The command posts the print to the UI thread and waits for its outcome on its own thread, on the
// steady clock, for at most `limit`; every call gets exactly one answer.
#include <chrono>

#include "host/core/page_call.hpp"
#include "print/print_engine.hpp"

namespace print {

inline constexpr std::chrono::seconds kPrintWaitLimit{90};

struct SilentPrint {
  std::shared_ptr<PrintEngine> engine;
  UiPoster post_to_ui;
  PrinterLookup printer_lookup;  // may be empty: the engine's default paper then applies
  std::chrono::steady_clock::duration limit = kPrintWaitLimit;
};

// Runs off the UI thread. `printer` and `copies` as the page sent them.
host::CommandReply print_receipt_silent(const SilentPrint& svc, const host::AppWindow& window,
                                        const std::string& printer, uint32_t copies);

}  // namespace print
