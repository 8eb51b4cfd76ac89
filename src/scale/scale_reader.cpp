#include "scale/scale_reader.hpp"

#include <array>
#include <optional>
#include <string>

#include "host/linux/system_error.hpp"
#include "scale/scale_line.hpp"

namespace scale {
namespace {

// Returns the reason the loop ended, or nothing when it was told to stop.
std::optional<std::string> read_lines(ScaleConnection& conn, const ReaderControl& control, EventCourier& courier) {
  LineFramer framer;
  std::array<uint8_t, 256> buf{};
  for (;;) {
    if (control.stop_requested()) return std::nullopt;
    ReadResult r = conn.read(buf, control.wake_fd(), courier.wait_limit(kReadLimit));
    switch (r.kind) {
      case ReadResult::TimedOut:
      case ReadResult::WouldBlock:
      case ReadResult::Interrupted: courier.send_due(); continue;
      case ReadResult::Failed: return r.error.empty() ? std::string("read failed") : r.error;
      case ReadResult::EndOfStream: return std::string(kScaleClosedText);
      case ReadResult::Data: break;
    }
    for (std::size_t i = 0; i < r.count && i < buf.size(); ++i) {
      auto line = framer.feed(buf[i]);
      if (!line) continue;
      ParsedLine p = parse_framed_line(*line);
      if (!p.dropped) courier.reading(p);
    }
  }
}

}  // namespace

void read_scale_loop(host::ApplicationHandle app, ConnectionPtr connection, std::shared_ptr<ReaderControl> control,
                     PageDelivery delivery) {
  std::optional<std::string> reason;
  std::shared_ptr<EventCourier> courier;
  try {
    courier = std::make_shared<EventCourier>(std::move(app), std::move(delivery), control);
    courier->first_status();
    reason = read_lines(*connection, *control, *courier);
  } catch (const std::exception& e) {
    reason = std::string(e.what());
  } catch (...) {
    reason = std::string("the scale reader failed");
  }
  if (control->stop_requested()) reason.reset();
  // the clerk reads the reason in Arabic (after "انقطع: "); the system's text goes to the log
  if (reason) reason = host::clerk_error("", *reason);
  try {
    if (courier) courier->last_status(reason);
  } catch (...) {
  }
  connection.reset();  // closes the port or socket before the record says it is free
  control->mark_released();
}

}  // namespace scale
