#pragma once
// What the silent print needs of the platform: an engine that prints the calling window's page on
// the UI thread and reports the outcome later, and a way to post work to that thread. The WebKit
// engine lives in the GTK glue; tests use a fake one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/core/app_handle.hpp"
#include "print/print_channel.hpp"

namespace print {

// A paper in millimetres; `name` is the printer's own name for it.
struct Paper {
  std::string name;
  double width_mm = 0;
  double height_mm = 0;
};

struct PrintJob {
  std::string printer;           // trimmed, never empty; as the page names it in its texts
  // The queue GTK prints on: GTK's print backend offers queues, not the user's instances
  // ("queue/instance"), so an instance prints on its queue (its own saved options do not apply).
  std::string queue;
  uint32_t copies = 1;           // as the page sent it; the engine applies clamp_copies
  std::optional<Paper> paper;    // the printer's default paper, when the scheduler told it
};

class PrintEngine {
 public:
  virtual ~PrintEngine() = default;
  // Runs on the UI thread. Starts the print and returns at once: nullopt when it started (the
  // outcome then goes to `done` exactly once, or `done` is dropped unanswered), else the error
  // text of a print that could not start (`done` is dropped). When the window has no web view any
  // more, it drops `done` and returns nullopt: the waiting call then ends at once.
  virtual std::optional<std::string> start(const host::AppWindow& window, const PrintJob& job,
                                           PrintChannel::Sender done) = 0;
};

// Posts a closure to the UI thread; throws std::exception (its text is shown) when it cannot.
using UiPoster = std::function<void(std::function<void()>)>;

// What the scheduler says of a printer before it prints: its default paper, and whether it
// refuses jobs (a queue that refuses them would still let the print end as if it had printed).
struct PrinterFacts {
  std::optional<Paper> paper;
  bool refuses_jobs = false;
};

// Asks the scheduler off the UI thread, with a bound of its own; unknown printers give no facts.
using PrinterLookup = std::function<PrinterFacts(const std::string& printer)>;

}  // namespace print
