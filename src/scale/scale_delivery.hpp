#pragma once
// Carrying one reader's events to the page. A scale can send lines far faster than the page can
// take them, and the page needs only the latest reading and every status; so the reader never
// posts an event itself: it leaves it with its courier, which has at most one delivery waiting for
// the UI thread at a time and hands over, when that delivery runs, whatever waits by then.
//
// Invariants: what waits is the reader's statuses in their order, with at most one reading after
// each (a newer line takes the place of a reading that waits; a status is never dropped and never
// passes a reading); at most one delivery is posted and not yet run; once a delivery has run, the
// next is posted no sooner than `gap` later, so the UI thread's loop gets its turns whatever the
// line rate. Memory stays the same however fast the lines come. A delivery sends its events to
// the page as it runs on the UI thread, without posting them again, so they keep the place the
// delivery held there: a reader's last status, handed over before the reader lets go of its
// connection, reaches the page ahead of the answer of a start that waited for that.
//
// A reading that took the place of one never sent carries "repeats" after its other keys: how many
// lines in a row, this one included, read the same (weight, mark and fault), counting lines sent
// before it too; the page's run of equal readings for stability starts again from it.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/core/app_handle.hpp"
#include "scale/scale_line.hpp"
#include "scale/scale_state.hpp"

namespace scale {

inline constexpr const char* kStatusEvent = "scale-status";
inline constexpr const char* kReadingEvent = "scale-reading";

// Runs work on the UI thread, in the order posted, from any thread.
using UiPoster = std::function<void(std::function<void()>)>;

// A page frame holds a few deliveries: readings reach the page within a few milliseconds.
inline constexpr std::chrono::milliseconds kDeliveryGap{5};

struct PageDelivery {
  UiPoster post_to_ui;  // empty: a delivery runs at once on the reader's thread
  std::chrono::milliseconds gap = kDeliveryGap;
};

class EventCourier : public std::enable_shared_from_this<EventCourier> {
 public:
  EventCourier(host::ApplicationHandle app, PageDelivery delivery, std::shared_ptr<ReaderControl> control);

  // Called on the reader's thread.
  void first_status();
  void reading(const ParsedLine& line);
  // The reader's end: what waits goes out with the next delivery, without waiting for the gap.
  void last_status(const std::optional<std::string>& error);
  // Posts a delivery when one is due; the reader calls it whenever a read comes back.
  void send_due();
  // How long the reader may wait for bytes before something that waits is due to go.
  std::chrono::milliseconds wait_limit(std::chrono::milliseconds longest);

 private:
  struct Item {
    bool is_status = false;
    bool connected = false;  // status
    std::optional<std::string> error;
    bool last = false;
    ParsedLine line;  // reading
    int repeats = 0;  // > 0 once it took the place of a reading never sent
  };
  void deliver();  // on the UI thread

  host::ApplicationHandle app_;
  PageDelivery delivery_;
  std::shared_ptr<ReaderControl> control_;

  std::mutex mu_;
  std::deque<Item> waiting_;
  bool posted_ = false;    // a delivery is posted and has not run yet
  bool finished_ = false;  // the last status waits or went: no gap any more
  std::chrono::steady_clock::time_point next_allowed_{};
  std::optional<ParsedLine> previous_line_;  // the reader's line before, sent or not
  int run_ = 0;                              // lines in a row that read as previous_line_
};

}  // namespace scale
