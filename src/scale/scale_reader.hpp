#pragma once
// The reader thread's body: frames and parses the scale's lines and streams "scale-status" and
// "scale-reading" to the page until it is stopped, the scale goes away or a read fails.
#include <memory>

#include "host/core/app_handle.hpp"
#include "scale/scale_connection.hpp"
#include "scale/scale_delivery.hpp"
#include "scale/scale_state.hpp"

namespace scale {

inline constexpr const char* kScaleClosedText = "انقطع الاتصال بالميزان";

// Never throws. Closes the connection and marks the control record released before it returns.
// Its last status is on its way to the UI thread by then (posted, or waiting in a delivery that is),
// so it reaches the page ahead of the answer of a start that waited for the release.
void read_scale_loop(host::ApplicationHandle app, ConnectionPtr connection, std::shared_ptr<ReaderControl> control,
                     PageDelivery delivery);

}  // namespace scale
