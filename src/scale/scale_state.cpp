/*
 * Implements the control record and the slot's moves: request_stop sets an atomic flag and writes
 * to an eventfd that a polling reader wakes on, mark_released and wait_released meet through a
 * mutex and condition variable, and ScaleState moves records from the slot into the stopping list
 * under its own lock.
 */
#include "scale/scale_state.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

namespace scale {

// A failed eventfd leaves wake_fd_ at -1, and every use here checks for that.
ReaderControl::ReaderControl() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReaderControl::~ReaderControl() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void ReaderControl::request_stop() {
  stop_.store(true, std::memory_order_seq_cst);
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
}

void ReaderControl::mark_released() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool ReaderControl::wait_released(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  // The predicate also catches a release marked before the wait began; returns false when bound
  // passes first.
  return cv_.wait_for(lock, bound, [this] { return released_; });
}

void ReaderControl::mark_replaced() {
  std::lock_guard lock(mu_);
  replaced_ = true;
}

namespace {

void stop_locked(ScaleState& s) {
  std::shared_ptr<ReaderControl> flag = std::move(s.stop_flag);
  s.stop_flag.reset();
  if (!flag) return;
  flag->request_stop();
  s.stopping.push_back(std::move(flag));
}

}  // namespace

void ScaleState::stop() {
  std::lock_guard lock(mu);
  if (poisoned) return;
  stop_locked(*this);
}

std::shared_ptr<ReaderControl> ScaleState::begin_start() {
  auto ticket = std::make_shared<ReaderControl>();
  std::lock_guard lock(mu);
  if (poisoned) return ticket;
  stop_locked(*this);
  stop_flag = ticket;
  return ticket;
}

void ScaleState::end_failed_start(const std::shared_ptr<ReaderControl>& ticket) {
  std::lock_guard lock(mu);
  if (stop_flag == ticket) stop_flag.reset();
}

}  // namespace scale
