#pragma once

namespace app {

// Starts the terminal and runs it until its window closes. Returns the process's exit code:
// 0 after the window closed (or when another instance already runs), 101 for any start-up failure,
// 102 when the page's web process kept ending and the terminal gave up reloading it.
int run();

}  // namespace app
