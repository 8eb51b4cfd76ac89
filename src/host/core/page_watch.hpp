#pragma once
// Whether the page still answers. A page whose main thread is held (a script caught in an endless
// loop, a web process stopped) leaves the clerk a frozen screen; one that has not answered for
// kUnansweredBound is taken as hung, its web process is ended and the page's recovery loads it
// again (page_recovery.hpp). Two sources tell: the host asks the page a trivial question every
// kAskEvery (the engine runs a script on its main thread), which notices a hung page even when
// nobody touches the screen; and the engine reports a web process that has not answered an input
// event within its own time ("is-web-process-responsive"). A dialog that the engine shows for the
// page (the print dialog, a script's alert) holds the page's main thread for as long as the clerk
// keeps it open, and the engine's report says it does not answer meanwhile: from the dialog's
// opening until the page answers a question asked after it, neither source counts, and what the
// engine reported meanwhile counts from that answer on. GTK-free; the clock is given, so that
// tests need not wait.
//
// The bound: the longest the page's main thread was measured to be held by its own work (the
// login's download and write of 100,000 and of 300,000 suppliers, the synchronisations after it,
// the start from that kept catalog; asked every 0.1 s) is about 0.1 s, with every processor busy
// too; 15 s leaves a hundred times that for a slower machine, and with a question every second a
// stopped page has a new web process about 16 s after its last answer.
#include <chrono>
#include <cstdint>
#include <functional>

namespace host {

inline constexpr std::chrono::seconds kUnansweredBound{15};
inline constexpr std::chrono::milliseconds kAskEvery{1000};

class PageWatch {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PageWatch(Clock clock = &std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // A document of the page is there (its load committed): it is watched from now.
  void document_started();
  // Its web process has ended: nothing is watched until the next document.
  void document_gone();
  // The number of a question to send now; 0 when one is still unanswered or nothing is watched.
  std::uint64_t ask();
  // The page answered question `number` (an answer to an older one, or after the document went, is ignored).
  void answered(std::uint64_t number);
  // The engine opened a dialog of its own for the page (its print dialog, a script dialog).
  void engine_dialog();
  // The engine's report of its web process.
  void engine_reports(bool responsive);

  // How long the page has been silent where that counts; zero while it answers.
  std::chrono::milliseconds silent_for() const;
  bool hung() const { return silent_for() >= kUnansweredBound; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  Clock clock_;
  bool watching_ = false;
  std::uint64_t last_ = 0;           // the last question's number
  bool outstanding_ = false;         // it has not been answered
  TimePoint asked_at_{};
  bool held_ = false;                // an engine's dialog holds the page
  std::uint64_t held_after_ = 0;     // the last question asked before it opened
  bool engine_silent_ = false;
  TimePoint engine_silent_since_{};
};

}  // namespace host
