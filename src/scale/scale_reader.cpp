#include "scale/scale_reader.hpp"

#include <array>
#include <optional>
#include <string>

#include "scale/scale_line.hpp"

namespace scale {
namespace {

void emit(const host::ApplicationHandle& app, const char* event, const nlohmann::ordered_json& payload) noexcept {
  try {
    app.emit_to_page_ordered(event, payload);
  } catch (...) {
    // A failed event is not retried; the reader goes on.
  }
}

nlohmann::ordered_json status_payload(bool connected, const std::optional<std::string>& error) {
  nlohmann::ordered_json j;
  j["connected"] = connected;
  j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return j;
}

// Returns the reason the loop ended, or nothing when it was told to stop.
std::optional<std::string> read_lines(const host::ApplicationHandle& app, ScaleConnection& conn,
                                      const ReaderControl& control) {
  LineFramer framer;
  std::array<uint8_t, 256> buf{};
  for (;;) {
    if (control.stop_requested()) return std::nullopt;
    ReadResult r = conn.read(buf, control.wake_fd());
    switch (r.kind) {
      case ReadResult::TimedOut:
      case ReadResult::WouldBlock:
      case ReadResult::Interrupted: continue;
      case ReadResult::Failed: return r.error.empty() ? std::string("read failed") : r.error;
      case ReadResult::EndOfStream: return std::string(kScaleClosedText);
      case ReadResult::Data: break;
    }
    for (std::size_t i = 0; i < r.count && i < buf.size(); ++i) {
      auto line = framer.feed(buf[i]);
      if (!line) continue;
      ParsedLine p = parse_framed_line(*line);
      if (!p.dropped) emit(app, kReadingEvent, reading_payload(p));
    }
  }
}

}  // namespace

void read_scale_loop(host::ApplicationHandle app, ConnectionPtr connection, std::shared_ptr<ReaderControl> control) {
  std::optional<std::string> reason;
  try {
    emit(app, kStatusEvent, status_payload(true, std::nullopt));
    reason = read_lines(app, *connection, *control);
  } catch (const std::exception& e) {
    reason = std::string(e.what());
  } catch (...) {
    reason = std::string("the scale reader failed");
  }
  if (control->stop_requested()) reason.reset();
  try {
    control->send_last_status_unless_replaced([&] { emit(app, kStatusEvent, status_payload(false, reason)); });
  } catch (...) {
  }
  connection.reset();  // closes the port or socket before the record says it is free
  control->mark_released();
}

}  // namespace scale
