#pragma once
// What the host does when the page's web process ends, for whatever reason (a crash, the memory
// limit, the out-of-memory killer, an end asked for): the window stays, and the page is loaded
// again in a new web process at once, marked as a restart so that it tells the clerk once. The
// page's own start puts back everything saved. A web process that keeps ending (kGiveUpDeaths ends
// within kGiveUpWindow) would only show the clerk a screen that dies under them: the host then
// stops reloading, says that the terminal must be started again and ends with kGaveUpExitCode.
// The clock is given, so the decision can be tested without waiting.
#include <chrono>
#include <deque>
#include <functional>
#include <string>

namespace host {

inline constexpr int kGaveUpExitCode = 102;
inline constexpr int kGiveUpDeaths = 3;
inline constexpr std::chrono::seconds kGiveUpWindow{120};

// The start page with the mark that tells it it was loaded again after its web process ended.
inline constexpr const char* kRestartedPageUri = "mervolant://localhost/index.html?restarted=1";

// The native message of the give-up, and its line on standard error.
inline constexpr const char* kGaveUpText =
    "توقفت شاشة محطة الاستلام مرات متتالية فأُغلقت المحطة. شغّل المحطة من جديد؛ كل ما حُفظ باقٍ على الجهاز.";
inline constexpr const char* kGaveUpLog = "the page's web process kept ending; stopped reloading it";

enum class WebProcessEnd { Crashed, MemoryLimit, Requested };

struct RecoveryStep {
  enum class Action { Reload, GiveUp } action;
  std::string uri;  // when Reload: what to load
  std::string log;  // one line for standard error
};

class PageRecovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PageRecovery(Clock clock = &std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // The window's web process ended. Once it has given up, every later end gives up too.
  RecoveryStep web_process_ended(WebProcessEnd why);
  bool gave_up() const { return gave_up_; }

 private:
  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> recent_;  // ends within the window, oldest first
  bool gave_up_ = false;
};

}  // namespace host
