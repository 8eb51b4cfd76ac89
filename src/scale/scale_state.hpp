#pragma once
// The scale connection's shared state: the control record of the connection started last (still
// connecting, or read by its reader), and the records told to stop that may still hold a
// connection.
//
// Each start takes its record (its ticket) on the UI thread as its call arrives, so tickets follow
// the order of the page's calls, then connects off that thread. A stop, or the next start, takes
// the record out of the slot and sets its flag: a start whose flag is set when its connect ends was
// superseded; it closes what it opened and nothing of it reaches the page.
//
// Invariants: the slot holds at most one record and its stop flag is false; a record leaves the
// slot only through stop(), which sets its flag, or through the failure of its own start; nothing
// under the lock does input or output; every record is marked released once the connection it may
// hold is closed, or known never to come.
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

  // Used by "scale_start".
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
  std::shared_ptr<ReaderControl> stop_flag;                 // the start made last, if not stopped
  std::vector<std::shared_ptr<ReaderControl>> stopping;     // told to stop, maybe still holding a port
  bool poisoned = false;                                    // never set by the program itself

  // Takes the record out of the slot and sets its flag. Does not wait.
  void stop();
  // A start's ticket: stop(), then a new record in the slot (none is stored on a poisoned lock).
  std::shared_ptr<ReaderControl> begin_start();
  // A start that failed takes its own record out of the slot, if it is still there.
  void end_failed_start(const std::shared_ptr<ReaderControl>& ticket);
};

}  // namespace scale
