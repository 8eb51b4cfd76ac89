#pragma once
// Posting work to the UI thread (the GTK main loop). Closures run in the order they were posted,
// from whichever thread: the scale's readings and status events must reach the page in order.
#include <functional>

namespace host {

void run_on_ui_thread(std::function<void()> fn);

}  // namespace host
