#pragma once

namespace app {

// Starts the terminal and runs it until its window closes, or runs the part of it that its
// supervisor started this process to be (host/linux/supervisor.hpp). Returns the process's exit
// code: 0 after the window closed (or when another instance already runs), 101 for any start-up
// failure, 102 when the page kept ending and the terminal gave up on it, 103 when the page could
// not start (host/core/page_start.hpp).
int run();

}  // namespace app
