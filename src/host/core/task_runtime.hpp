#pragma once
// Background work for commands that must not hold the window: the page's task commands run in
// lanes, one for each command, a few of a lane's tasks at a time (TaskLanes); a blocking job is a
// thread whose result the task can wait for with a time limit.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace host {

// How many tasks of one command run at once. A flood of one command (thousands of calls at once,
// or thousands that wait on a server that never answers) then holds that many threads and no
// more: the window's thread keeps its processor and answers the page, the other commands keep
// their own lanes, and the rest of the flood waits its turn in the order of the calls.
inline constexpr std::size_t kTasksPerLane = 4;

// Tasks in named lanes: at most `per_lane` of a lane's tasks run at once, each on a detached thread
// that takes the lane's next task when its own is done and ends when none is queued; the others
// wait in the lane's order. An exception that escapes a task is caught on its thread and written
// on standard error. Callable from any thread.
class TaskLanes {
 public:
  explicit TaskLanes(std::size_t per_lane = kTasksPerLane) : state_(std::make_shared<State>(per_lane)) {}
  void run(const std::string& lane, std::function<void()> task);
  // Tests: the lane's tasks that run now, and those that wait.
  std::size_t running(const std::string& lane) const;
  std::size_t waiting(const std::string& lane) const;

 private:
  struct Lane {
    std::deque<std::function<void()>> queue;
    std::size_t running = 0;
  };
  struct State {
    explicit State(std::size_t n) : per_lane(n ? n : 1) {}
    const std::size_t per_lane;
    mutable std::mutex mu;
    std::map<std::string, Lane> lanes;
  };
  static void work(const std::shared_ptr<State>& state, const std::string& lane);
  std::shared_ptr<State> state_;  // shared with the lanes' threads, which may outlive this object
};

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
