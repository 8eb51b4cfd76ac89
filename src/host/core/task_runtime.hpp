#pragma once
// Background work for commands that must not hold the window: each task runs on its own detached
// thread; a blocking job is a thread whose result the task can wait for with a time limit.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace host {

// Runs `task` on a new detached thread. An exception that escapes the task is caught and handed to
// `on_exception` (with its text) on that thread, so it never ends the process.
void spawn_command_task(std::function<void()> task,
                        std::function<void(const std::string&)> on_exception = {});

// Starts `job` on a detached thread and returns a future of its result. The job keeps running if
// nobody waits for it any more.
template <class T>
std::shared_future<T> run_blocking_job(std::function<T()> job) {
  auto promise = std::make_shared<std::promise<T>>();
  std::shared_future<T> fut = promise->get_future().share();
  spawn_command_task([promise, job = std::move(job)]() mutable {
    try {
      promise->set_value(job());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return fut;
}

}  // namespace host
