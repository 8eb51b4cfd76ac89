#pragma once
// The scale connection's shared state: the control record of the reader started last, and the
// readers that were told to stop and may still hold their connection.
//
// Invariants: the slot holds at most one record and its stop flag is false; a record leaves the
// slot only through stop(), which sets its flag; nothing under the lock does input or output.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace scale {

// Shared by the slot and one reader thread; freed when the last holder lets go.
class ReaderControl {
 public:
  ReaderControl();
  ~ReaderControl();
  ReaderControl(const ReaderControl&) = delete;
  ReaderControl& operator=(const ReaderControl&) = delete;

  // Set once, never reset. Also wakes the reader out of its wait for bytes.
  void request_stop();
  bool stop_requested() const { return stop_.load(); }
  // Readable once a stop was requested; the reader polls it beside its connection (-1 if none).
  int wake_fd() const { return wake_fd_; }

  // The reader's last status goes out only while no newer start has replaced it (its courier asks
  // when the status is handed over); once the connection is closed, the reader marks the record
  // released.
  template <class Fn>
  void send_last_status_unless_replaced(Fn&& send) {
    std::lock_guard lock(mu_);
    if (!replaced_) send();
  }
  void mark_released();

  // Used by "scale_start" on the UI thread.
  bool wait_released(std::chrono::milliseconds bound);
  void mark_replaced();

 private:
  std::atomic<bool> stop_{false};
  int wake_fd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool replaced_ = false;
};

struct ScaleState {
  std::mutex mu;
  std::shared_ptr<ReaderControl> stop_flag;                 // the reader started last, if not stopped
  std::vector<std::shared_ptr<ReaderControl>> stopping;     // told to stop, maybe still holding a port
  bool poisoned = false;                                    // never set by the program itself

  // Takes the reader's record out of the slot and sets its flag. Does not wait.
  void stop();
};

}  // namespace scale
