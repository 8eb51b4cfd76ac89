/*
 * Runs command tasks on detached threads, one at a time or through named lanes that cap how many
 * of a lane's tasks run at once. run queues a task under the shared mutex and starts a worker only
 * while the lane is below its limit. Each worker takes queued tasks in order until the queue is
 * empty, then drops the lane's count and erases the lane at zero. Each worker holds its own
 * reference to the shared state.
 */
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
    // An exception from on_exception is swallowed too: anything escaping a detached thread's body
    // would end the process through std::terminate.
    try {
      if (on_exception) on_exception(failure);
    } catch (...) {
    }
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    // In TaskLanes::run the lane's running count is already raised before this call, so returning
    // instead would leave a worker counted that never runs.
    std::_Exit(101);
  }
}

void TaskLanes::run(const std::string& lane, std::function<void()> task) {
  {
    std::lock_guard lock(state_->mu);
    Lane& l = state_->lanes[lane];
    l.queue.push_back(std::move(task));
    // A lane at its limit only queues: a running worker takes the task once its own is done. With
    // 4 per lane, the fifth call waits.
    if (l.running >= state_->per_lane) return;
    ++l.running;
  }
  spawn_command_task([state = state_, lane] { work(state, lane); });
}

void TaskLanes::work(const std::shared_ptr<State>& state, const std::string& lane) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(state->mu);
      auto it = state->lanes.find(lane);
      if (it == state->lanes.end()) return;
      if (it->second.queue.empty()) {
        // The count drops under the same lock as the empty check, so a later run finds room and
        // spawns a new worker.
        if (--it->second.running == 0) state->lanes.erase(it);
        return;
      }
      task = std::move(it->second.queue.front());
      it->second.queue.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error in a task of %s: %s\n", lane.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "error in a task of %s\n", lane.c_str());
    }
  }
}

std::size_t TaskLanes::running(const std::string& lane) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->lanes.find(lane);
  return it == state_->lanes.end() ? 0 : it->second.running;
}

std::size_t TaskLanes::waiting(const std::string& lane) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->lanes.find(lane);
  return it == state_->lanes.end() ? 0 : it->second.queue.size();
}

}  // namespace host
