#include "host/core/page_watch.hpp"

#include <algorithm>

namespace host {

void PageWatch::document_started() {
  watching_ = true;
  outstanding_ = false;
  printing_ = false;
  engine_silent_ = false;
}

void PageWatch::document_gone() {
  watching_ = false;
  outstanding_ = false;
  printing_ = false;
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
  printing_ = false;
}

void PageWatch::printing() {
  if (watching_) printing_ = true;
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
  if (!watching_) return milliseconds(0);
  TimePoint now = clock_();
  milliseconds silent(0);
  if (outstanding_ && !printing_) silent = std::chrono::duration_cast<milliseconds>(now - asked_at_);
  if (engine_silent_) silent = std::max(silent, std::chrono::duration_cast<milliseconds>(now - engine_silent_since_));
  return silent;
}

}  // namespace host
