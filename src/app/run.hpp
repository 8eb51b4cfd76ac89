#pragma once

namespace app {

// Starts the terminal and runs it until its window closes. Returns the process's exit code:
// 0 after the window closed (or when another instance already runs), 101 for any start-up failure.
int run();

}  // namespace app
