#include "host/core/page_watch.hpp"

#include <algorithm>

namespace host {

void PageWatch::document_started() {
  watching_ = true;
  outstanding_ = false;
  held_ = false;
  engine_silent_ = false;
}

void PageWatch::document_gone() {
  watching_ = false;
  outstanding_ = false;
  held_ = false;
  engine_silent_ = false;
}

std::uint64_t PageWatch::ask() {
  if (!watching_ || outstanding_) return 0;
  outstanding_ = true;
  asked_at_ = clock_();
  return ++last_;
}

void PageWatch::answered(std::uint64_t number) {
  if (!watching_ || !outstanding_ || number != last_) return;
  outstanding_ = false;
  // Only a question asked after the dialog opened tells that it has gone: the answer to one asked
  // before may have been on its way as the page opened the dialog.
  if (held_ && number > held_after_) {
    held_ = false;
    // what the engine has reported since is counted from now
    if (engine_silent_) engine_silent_since_ = clock_();
  }
}

void PageWatch::engine_dialog() {
  if (!watching_) return;
  held_ = true;
  held_after_ = last_;
}

void PageWatch::engine_reports(bool responsive) {
  if (!watching_) return;
  if (responsive) {
    engine_silent_ = false;
  } else if (!engine_silent_) {
    engine_silent_ = true;
    engine_silent_since_ = clock_();
  }
}

std::chrono::milliseconds PageWatch::silent_for() const {
  using std::chrono::milliseconds;
  if (!watching_ || held_) return milliseconds(0);
  TimePoint now = clock_();
  milliseconds silent(0);
  if (outstanding_) silent = std::chrono::duration_cast<milliseconds>(now - asked_at_);
  if (engine_silent_) silent = std::max(silent, std::chrono::duration_cast<milliseconds>(now - engine_silent_since_));
  return silent;
}

}  // namespace host
