#pragma once
// Posting work to the UI thread (the GTK main loop). Closures start in the order they were posted,
// from whichever thread, each once: the scale's readings and status events must reach the page in
// order. A closure that runs a main loop of its own (a GTK wait) does not hold those posted after
// it: they run inside that loop, before it returns.
#include <functional>

namespace host {

void run_on_ui_thread(std::function<void()> fn);

}  // namespace host
