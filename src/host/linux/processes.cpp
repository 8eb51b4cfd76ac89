// The system's answers to host/core/processes.hpp (Linux); living_children and end_child are
// helper_processes.cpp's.
#include "host/core/processes.hpp"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <type_traits>

namespace host {

static_assert(std::is_same_v<pid_t, int>, "the core names processes by int");

ProcessEnd process_end(int wait_status) {
  if (WIFEXITED(wait_status)) return {true, WEXITSTATUS(wait_status), 0};
  return {false, 0, WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : SIGKILL};
}

bool asks_to_end(int signal) { return signal == SIGTERM || signal == SIGINT || signal == SIGHUP; }

int own_process_id() { return ::getpid(); }

}  // namespace host
