#pragma once
// The channel of one silent print, from the UI thread to the waiting command. Senders may be
// copied; a send never waits. The receiver takes the first message only. When every sender is
// gone without a message the channel is closed and the wait ends at once.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace print {

// A print's outcome: empty for success, else the error text for the page.
struct PrintOutcome {
  std::optional<std::string> error;
  static PrintOutcome success() { return {}; }
  static PrintOutcome failure(std::string text) { return {std::move(text)}; }
};

class PrintChannel {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<PrintOutcome> message;
    int senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {
      std::lock_guard lock(state_->mu);
      ++state_->senders;
    }
    Sender(const Sender& o) : state_(o.state_) {
      if (!state_) return;
      std::lock_guard lock(state_->mu);
      ++state_->senders;
    }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(state_, o.state_);
      return *this;
    }
    ~Sender() { reset(); }

    // False when the receiver is gone or took a message already; the outcome is then dropped.
    bool send(PrintOutcome outcome) const {
      if (!state_) return false;
      std::lock_guard lock(state_->mu);
      if (!state_->receiver_alive || state_->message) return false;
      state_->message = std::move(outcome);
      state_->cv.notify_all();
      return true;
    }
    // Drops this sender now.
    void reset() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mu);
        if (--state_->senders == 0) state_->cv.notify_all();
      }
      state_.reset();
    }
    explicit operator bool() const { return static_cast<bool>(state_); }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mu);
      state_->receiver_alive = false;
    }
    // The first message, or nullopt when `deadline` passed on the steady clock or every sender went.
    std::optional<PrintOutcome> receive_until(std::chrono::steady_clock::time_point deadline) {
      std::unique_lock lock(state_->mu);
      state_->cv.wait_until(lock, deadline, [&] { return state_->message.has_value() || state_->senders == 0; });
      std::optional<PrintOutcome> got = std::move(state_->message);
      state_->receiver_alive = false;  // only the first message counts
      return got;
    }

   private:
    std::shared_ptr<State> state_;
  };

  PrintChannel() : state_(std::make_shared<State>()) {}
  Sender sender() const { return Sender(state_); }
  Receiver receiver() const { return Receiver(state_); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace print
