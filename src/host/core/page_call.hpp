#pragma once
// One call from the page and the promise it waits on. Every call is answered exactly once:
// a PendingReply that is dropped without an answer rejects the call itself.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace host {

struct CommandReply {
  bool ok = true;
  nlohmann::json value;  // when ok
  std::string error;     // when not ok: the rejection reason the page receives as a plain string
  // Runs once the answer is on its way, so that what it sets off reaches the page after the answer
  // (a scale reader's first events come after the reply of "scale_start").
  std::function<void()> after_answer;
  std::string value_text;  // when ok and not empty: the value as JSON text, sent as written (keeps key order)
  // Given by a UI-thread command whose first steps must keep the order of the page's calls but whose
  // rest may wait: the call is answered with what this gives, run as a task; the rest is unused.
  std::function<CommandReply()> finish_in_task;

  static CommandReply success(nlohmann::json v = nullptr) { return {true, std::move(v), {}, {}, {}, {}}; }
  static CommandReply success_text(std::string json_text) { return {true, nullptr, {}, {}, std::move(json_text), {}}; }
  static CommandReply failure(std::string e) { return {false, nullptr, std::move(e), {}, {}, {}}; }
  static CommandReply in_task(std::function<CommandReply()> finish) { return {true, nullptr, {}, {}, {}, std::move(finish)}; }
};

// Delivers the answer to the page. Implementations post to the UI thread themselves, so a reply may
// be sent from any thread.
using ReplySink = std::function<void(CommandReply)>;

inline constexpr const char* kUnansweredText = "the command ended without an answer";

class PendingReply {
 public:
  PendingReply() = default;
  explicit PendingReply(ReplySink sink);
  PendingReply(PendingReply&&) noexcept = default;
  PendingReply& operator=(PendingReply&&) noexcept = default;
  ~PendingReply();

  // Answers the call; any later answer is ignored. Returns false when the call was answered already.
  bool send(CommandReply reply);
  bool answered() const;
  // The process is about to end on purpose (an installed update): leave the call unanswered.
  void abandon();

 private:
  struct State {
    ReplySink sink;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

struct PageCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  PendingReply reply;
};

// Serialises a reply for the bridge: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
// Text from devices and programs may hold invalid UTF-8; it is replaced, never thrown on.
std::string encode_reply(const CommandReply& reply);

}  // namespace host
