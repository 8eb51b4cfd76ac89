#pragma once
// The scale service's commands: listing ports, starting and stopping the reader. None of them waits
// on the UI thread: a start takes its ticket there, in the order of the page's calls, and waits for
// the system in a task; every call is answered once.
#include <memory>
#include <string>
#include <vector>

#include "host/core/app_handle.hpp"
#include "host/core/commands.hpp"
#include "scale/scale_config.hpp"
#include "scale/scale_connection.hpp"
#include "scale/scale_delivery.hpp"
#include "scale/scale_state.hpp"

namespace scale {

// How long a start waits for readers told to stop to let go of their port or socket.
inline constexpr std::chrono::milliseconds kReleaseWait{2000};

// The answer of a start that a stop, or a newer start, took the place of before its connect ended.
inline constexpr const char* kSupersededText = "أُلغي الاتصال بالميزان قبل أن يتم";

// The outcome of "scale_start": empty error on success. On success `begin_reading` starts the
// reader's events; the command calls it once its answer is on its way to the page.
struct StartOutcome {
  std::string error;
  std::function<void()> begin_reading;
  bool ok() const { return error.empty(); }
};

Outcome<std::vector<std::string>> scale_list_ports(const ScalePlatform& platform);
// The part of "scale_start" that may wait: for stopped readers, the name lookup, the connect, the
// opening of the port. It runs off the UI thread with the ticket that `ScaleState::begin_start`
// gave as the call arrived; a start superseded meanwhile answers kSupersededText and closes
// whatever it opened, at once or as soon as the system gives it back.
StartOutcome scale_start(const host::ApplicationHandle& app, ScaleState& state, std::shared_ptr<ReaderControl> ticket,
                         const ScaleConfig& config, std::shared_ptr<const ScalePlatform> platform,
                         const PageDelivery& delivery);
void scale_stop(ScaleState& state);

std::string format_connect_error(const std::string& host, uint16_t port, const std::string& error);

// The readers' events reach the page through `post_to_ui`, the UI thread's poster.
void add_commands(host::CommandTable& table, std::shared_ptr<ScaleState> state, UiPoster post_to_ui);
// The same with a delivery and a platform of the caller's (tests).
void add_commands(host::CommandTable& table, std::shared_ptr<ScaleState> state, PageDelivery delivery,
                  ScalePlatform platform);

}  // namespace scale
