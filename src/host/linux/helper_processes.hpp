#pragma once
// The web engine's helper processes, as the system shows them: the page's web process
// (WebKitWebProcess) and the process that holds the network, the browser databases and local
// storage (WebKitNetworkProcess) run as children of the window's process. GTK-free: read from
// /proc, ended with a signal, so that tests reach it with processes of their own.
#include <sys/types.h>

#include "host/core/processes.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// kWebProcessProgram, kNetworkProcessProgram: processes.hpp

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = '?';  // R, S, D, T (stopped), Z (ended, its remains not yet collected), …
  std::string name;  // the kernel's name of it: its program's name, cut to 15 characters
};

// Every process this user can see.
std::vector<ProcessInfo> list_processes();
// One process, or nothing once it is gone.
bool read_process(pid_t pid, ProcessInfo& out);
// Whether the process runs `program` (the kernel keeps the first 15 characters of the name).
bool runs_program(const ProcessInfo& p, std::string_view program);
// Whether it has ended: gone, or only its remains wait for its parent to collect them.
bool has_ended(const ProcessInfo& p);

// The children of `parent` running `program` that have not ended (declared in processes.hpp).
std::vector<pid_t> living_children(pid_t parent, std::string_view program);

// Kills `pid` with SIGKILL, which ends a stopped process too, provided that it is still a child of
// `parent`, and waits up to `bound` for it to end (EndOutcome: processes.hpp). Its remains are
// left to its parent to collect.
EndOutcome end_child(pid_t parent, pid_t pid, std::chrono::milliseconds bound);

}  // namespace host
