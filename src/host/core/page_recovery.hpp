#pragma once
// What the host does when the page's process ends, for whatever reason (a crash, the memory
// limit, the out-of-memory killer, an end asked for, a page that stopped answering), and when the
// window's own process ends abnormally (the engine aborts it when a web process dies before it
// has reported itself; a signal): the page is loaded again in a new process at once, marked as a
// restart so that it tells the clerk once. The page's own start puts back everything saved. A page
// that keeps ending (kGiveUpDeaths ends of either kind within kGiveUpWindow) would only show the
// clerk a screen that dies under them: the host then stops, says that the terminal must be
// started again and ends with kGaveUpExitCode. One policy counts both kinds, so that a page that
// dies sometimes early, sometimes late, is given up on all the same. It is copied into each new
// window process, with the ends so far. The clock is given, so the decision can be tested without
// waiting.
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace host {

inline constexpr int kGaveUpExitCode = 102;
inline constexpr int kGiveUpDeaths = 3;
inline constexpr std::chrono::seconds kGiveUpWindow{120};

// The start page with the mark that tells it it was loaded again after its process ended.
inline constexpr const char* kRestartedPageUri = "mervolant://localhost/index.html?restarted=1";

// The native message of the give-up, and its line on standard error.
inline constexpr const char* kGaveUpText =
    "توقفت شاشة محطة الاستلام مرات متتالية فأُغلقت المحطة. شغّل المحطة من جديد؛ كل ما حُفظ باقٍ على الجهاز.";
inline constexpr const char* kGaveUpLog = "the page's web process kept ending; stopped reloading it";

enum class WebProcessEnd { Crashed, MemoryLimit, Requested, Unanswered };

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
  // The window's own process was ended by `signal`: Reload is a new window process whose page
  // loads marked as a restart.
  RecoveryStep window_process_ended(int signal);
  bool gave_up() const { return gave_up_; }

  // The ends so far (the latest within the window, oldest first) and the give-up, as a new window
  // process takes them over; `restore` puts them back in place of its own.
  struct State {
    std::vector<std::chrono::steady_clock::time_point> ends;
    bool gave_up = false;
  };
  State state() const { return {{recent_.begin(), recent_.end()}, gave_up_}; }
  void restore(const State& state) {
    recent_.assign(state.ends.begin(), state.ends.end());
    gave_up_ = state.gave_up;
  }

 private:
  RecoveryStep counted(const std::string& what, const char* reload_log, const char* give_up_log);

  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> recent_;  // ends within the window, oldest first
  bool gave_up_ = false;
};

}  // namespace host
