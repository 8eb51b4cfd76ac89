#include "host/core/task_runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace host {

void spawn_command_task(std::function<void()> task, std::function<void(const std::string&)> on_exception) {
  auto body = [task = std::move(task), on_exception = std::move(on_exception)]() mutable {
    std::string failure;
    try {
      task();
      return;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    try {
      if (on_exception) on_exception(failure);
    } catch (...) {
    }
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::_Exit(101);
  }
}

}  // namespace host
