#pragma once
// What the core's policies ask of the platform's processes, and nothing more: how a process
// ended, the signals that ask a program to end, and this terminal's child processes found and
// ended. Declared here, free of any system header; the system's answers are in src/host/linux/
// (processes.cpp, helper_processes.cpp), where the process work itself lives.
#include <chrono>
#include <string_view>
#include <vector>

namespace host {

// The web engine's helper processes, children of the window's process: the page's web process and
// the one that holds the network, the browser databases and local storage.
inline constexpr const char* kWebProcessProgram = "WebKitWebProcess";
inline constexpr const char* kNetworkProcessProgram = "WebKitNetworkProcess";

// How a process ended, read from the status that waiting for it gave.
struct ProcessEnd {
  bool exited = false;  // it exited, with `code`
  int code = 0;
  int signal = 0;       // else the signal that ended it
};
ProcessEnd process_end(int wait_status);

// The signals that ask a program to end rather than tell of a failure.
bool asks_to_end(int signal);

// This process.
int own_process_id();

// The children of `parent` running `program` that have not ended.
std::vector<int> living_children(int parent, std::string_view program);

enum class EndOutcome {
  Ended,       // it was killed and has ended
  Gone,        // it had ended before, or is no longer the child it was
  StillThere,  // killed, but it had not ended within the bound
  Refused,     // the system did not let us signal it
};

// Kills `pid`, which ends a stopped process too, provided that it is still a child of `parent`,
// and waits up to `bound` for it to end. Its remains are left to its parent to collect.
EndOutcome end_child(int parent, int pid, std::chrono::milliseconds bound);

}  // namespace host
