#pragma once
// What the silent print needs of the platform and of the print scheduler. The engine renders the
// calling window's page into a PDF on the UI thread and reports the outcome later; the spooler
// hands that document to the scheduler and follows the job, off the UI thread and with bounded
// waits. So GTK's printing never talks to the scheduler, and a scheduler that hangs holds only
// the waiting command, never the window. The WebKit engine lives in the GTK glue, the CUPS
// spooler in cups_client; tests use fakes of both.
#include <chrono>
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

struct RenderJob {
  std::optional<Paper> paper;  // the printer's default paper, when the scheduler told it
  std::string pdf_path;        // where the engine writes the page, one copy
};

class PrintEngine {
 public:
  virtual ~PrintEngine() = default;
  // Runs on the UI thread. Starts rendering and returns at once: nullopt when it started (the
  // outcome, success once the whole document is written, then goes to `done` exactly once, or
  // `done` is dropped unanswered), else the error text of a render that could not start (`done`
  // is dropped). When the window has no web view any more, it drops `done` and returns nullopt:
  // the waiting call then ends at once.
  virtual std::optional<std::string> start(const host::AppWindow& window, const RenderJob& job,
                                           PrintChannel::Sender done) = 0;
};

// Posts a closure to the UI thread; throws std::exception (its text is shown) when it cannot.
using UiPoster = std::function<void(std::function<void()>)>;

using Deadline = std::chrono::steady_clock::time_point;

// The scheduler's say before anything is rendered: the page's text when the print cannot go
// ahead, else the printer's default paper (when it has one).
struct PrinterCheck {
  std::optional<std::string> refusal;
  std::optional<Paper> paper;
};

struct SubmittedJob {
  int id = 0;                          // when no error
  std::optional<std::string> error;    // the page's text
};

// The print scheduler. Every call gives up at `deadline`, or sooner when the scheduler does not
// answer within its own limits; `printer` is the name as the page gave it, for the texts, `queue`
// the scheduler's queue it prints on.
class Spooler {
 public:
  virtual ~Spooler() = default;
  virtual PrinterCheck check(const std::string& printer, const std::string& queue, Deadline deadline) = 0;
  virtual SubmittedJob submit(const std::string& printer, const std::string& queue, const std::string& pdf_path,
                              uint32_t copies, Deadline deadline) = 0;
  // Waits for the job to end: its outcome, or nullopt when `deadline` came first (the job is
  // then left as it is).
  virtual std::optional<PrintOutcome> follow(const std::string& printer, const std::string& queue, int job,
                                             Deadline deadline) = 0;
};

}  // namespace print
