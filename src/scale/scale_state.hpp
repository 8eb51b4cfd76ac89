#pragma once
// The scale connection's shared state: the stop flag of the reader that is running, if any.
#include <atomic>
#include <memory>
#include <mutex>

namespace scale {

struct ScaleState {
  std::mutex mu;
  std::shared_ptr<std::atomic<bool>> stop_flag;  // present while a reader runs

  // Takes the running reader's flag out and sets it, so that reader ends at its next read.
  void stop() {
    std::shared_ptr<std::atomic<bool>> flag;
    {
      std::lock_guard lock(mu);
      flag = std::move(stop_flag);
    }
    if (flag) flag->store(true);
  }
};

}  // namespace scale
