#pragma once
// What a command or a native service may touch of the running application: events to the page,
// the calling window. GTK-free, so services and their tests need no display; the glue supplies the
// real event sink, tests a recording one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/core/page_call.hpp"

namespace host {

// Usable from any thread for as long as the process runs.
class ApplicationHandle {
 public:
  // Receives an event name and its payload as JSON text; the glue's sink posts it to the UI thread,
  // so events keep the order in which they were emitted.
  using EventSink = std::function<void(const std::string& event, std::string payload_json)>;

  ApplicationHandle() = default;
  explicit ApplicationHandle(EventSink sink) : sink_(std::make_shared<const EventSink>(std::move(sink))) {}
  // `on_ui_thread` sends an event to the page at once; it is called on the UI thread only.
  ApplicationHandle(EventSink sink, EventSink on_ui_thread)
      : sink_(std::make_shared<const EventSink>(std::move(sink))),
        on_ui_thread_(std::make_shared<const EventSink>(std::move(on_ui_thread))) {}

  // Sends an event to every page listener of that name. Text from devices may hold invalid UTF-8:
  // it is replaced, never thrown on. Without a sink (no window yet) the event is dropped.
  void emit_to_page(const std::string& event, const nlohmann::json& payload) const {
    if (!sink_ || !*sink_) return;
    (*sink_)(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // The same, for payloads whose keys must keep their order.
  void emit_to_page_ordered(const std::string& event, const nlohmann::ordered_json& payload) const {
    if (!sink_ || !*sink_) return;
    (*sink_)(event, text_of(payload));
  }
  // The same, called on the UI thread: the event goes out now, ahead of the work and events that
  // wait there, as the work that calls it was posted ahead of them. Without a sink of the UI
  // thread's own it goes as emit_to_page_ordered sends it.
  void emit_to_page_ordered_on_ui_thread(const std::string& event, const nlohmann::ordered_json& payload) const {
    if (!on_ui_thread_ || !*on_ui_thread_) return emit_to_page_ordered(event, payload);
    (*on_ui_thread_)(event, text_of(payload));
  }

 private:
  static std::string text_of(const nlohmann::ordered_json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  std::shared_ptr<const EventSink> sink_;
  std::shared_ptr<const EventSink> on_ui_thread_;
};

// The calling page: its window's label and the number of the document that made the call. The glue
// resolves it to the window's web view, on the UI thread only, while that document shows; once
// another document has replaced it (its web process ended, the page was loaded again) to nothing,
// so work that a gone page asked for never acts on the page that followed it.
class AppWindow {
 public:
  explicit AppWindow(std::string label, std::uint64_t document = 0) : label_(std::move(label)), document_(document) {}
  const std::string& label() const { return label_; }
  std::uint64_t document() const { return document_; }

 private:
  std::string label_;
  std::uint64_t document_;
};

struct CallContext {
  ApplicationHandle app;
  AppWindow window;
};

// Takes a call that passed the gate. Returns false when the name is not one of its commands; the
// framework then answers "Command <name> not found". When it returns true it has answered the call
// or moved its reply into work that will.
using CommandHandler = std::function<bool(PageCall&, const CallContext&)>;

}  // namespace host
