#pragma once
// "print_receipt_silent": prints the calling window's page on a named printer without a dialog.
// The command runs off the UI thread: it asks the scheduler whether the printer takes jobs, posts
// the page's render to the UI thread, hands the document to the scheduler and follows the job to
// its end. The whole command answers within `limit` on the steady clock, exactly once.
#include <chrono>

#include "host/core/page_call.hpp"
#include "print/print_engine.hpp"

namespace print {

inline constexpr std::chrono::seconds kPrintWaitLimit{90};

struct SilentPrint {
  std::shared_ptr<PrintEngine> engine;
  UiPoster post_to_ui;
  std::shared_ptr<Spooler> spooler;
  std::chrono::steady_clock::duration limit = kPrintWaitLimit;
};

// Runs off the UI thread. `printer` and `copies` as the page sent them.
host::CommandReply print_receipt_silent(const SilentPrint& svc, const host::AppWindow& window,
                                        const std::string& printer, uint32_t copies);

}  // namespace print
