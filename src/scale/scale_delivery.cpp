#include "scale/scale_delivery.hpp"

#include <algorithm>

namespace scale {
namespace {

// On the UI thread the events go out at once: posted again, they would reach the page after
// work posted meanwhile, such as the answer of a start that waited for this reader to end.
void emit(const host::ApplicationHandle& app, bool on_ui_thread, const char* event,
          const nlohmann::ordered_json& payload) noexcept {
  try {
    if (on_ui_thread) app.emit_to_page_ordered_on_ui_thread(event, payload);
    else app.emit_to_page_ordered(event, payload);
  } catch (...) {
    // A failed event is not retried; the delivery goes on.
  }
}

nlohmann::ordered_json status_payload(bool connected, const std::optional<std::string>& error) {
  nlohmann::ordered_json j;
  j["connected"] = connected;
  j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace

EventCourier::EventCourier(host::ApplicationHandle app, PageDelivery delivery, std::shared_ptr<ReaderControl> control)
    : app_(std::move(app)), delivery_(std::move(delivery)), control_(std::move(control)) {}

void EventCourier::first_status() {
  {
    std::lock_guard lock(mu_);
    Item it;
    it.is_status = true;
    it.connected = true;
    waiting_.push_back(std::move(it));
  }
  send_due();
}

void EventCourier::reading(const ParsedLine& line) {
  {
    std::lock_guard lock(mu_);
    run_ = previous_line_ && previous_line_->reads_as(line) ? run_ + 1 : 1;
    previous_line_ = line;
    if (!waiting_.empty() && !waiting_.back().is_status) {
      Item& it = waiting_.back();
      it.line = line;
      it.repeats = run_;
    } else {
      Item it;
      it.line = line;
      waiting_.push_back(std::move(it));
    }
  }
  send_due();
}

void EventCourier::last_status(const std::optional<std::string>& error) {
  {
    std::lock_guard lock(mu_);
    Item it;
    it.is_status = true;
    it.error = error;
    it.last = true;
    waiting_.push_back(std::move(it));
    finished_ = true;
  }
  send_due();
}

void EventCourier::send_due() {
  {
    std::lock_guard lock(mu_);
    if (posted_ || waiting_.empty()) return;
    if (!finished_ && std::chrono::steady_clock::now() < next_allowed_) return;
    posted_ = true;
  }
  auto self = shared_from_this();
  if (!delivery_.post_to_ui) return deliver();
  try {
    delivery_.post_to_ui([self] { self->deliver(); });
  } catch (...) {
    std::lock_guard lock(mu_);
    posted_ = false;
    throw;
  }
}

std::chrono::milliseconds EventCourier::wait_limit(std::chrono::milliseconds longest) {
  std::lock_guard lock(mu_);
  // A posted delivery takes whatever waits when it runs: nothing to wake for until then.
  if (posted_ || waiting_.empty()) return longest;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(next_allowed_ - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(1), longest);
}

void EventCourier::deliver() {
  std::deque<Item> items;
  {
    std::lock_guard lock(mu_);
    items.swap(waiting_);
    posted_ = false;
    next_allowed_ = std::chrono::steady_clock::now() + delivery_.gap;
  }
  const bool on_ui_thread = static_cast<bool>(delivery_.post_to_ui);
  try {
    for (const Item& it : items) {
      if (!it.is_status) {
        nlohmann::ordered_json payload = reading_payload(it.line);
        if (it.repeats > 0) payload["repeats"] = it.repeats;
        emit(app_, on_ui_thread, kReadingEvent, payload);
      } else if (!it.last) {
        emit(app_, on_ui_thread, kStatusEvent, status_payload(it.connected, it.error));
      } else {
        // A newer start has replaced this reader: news of its end must not mark the new
        // connection lost.
        control_->send_last_status_unless_replaced([&] { emit(app_, on_ui_thread, kStatusEvent, status_payload(false, it.error)); });
      }
    }
  } catch (...) {
    // Nothing leaves a delivery; what could not be built is lost, the next delivery goes on.
  }
}

}  // namespace scale
