#pragma once
// The bridge's native half without the engine. One page message at a time, on the UI thread: its
// text is read into a call, the call passes the permission gate (judged by the origin of the
// document that shows), then goes to the event family or to the command handler, and is answered
// exactly once. It also keeps what belongs to the document that shows: its origin, the events it
// listens to and its number. A new document starts with no listeners; when the web process ends
// the document is gone at once, so nothing is sent to it, no call is admitted until the next one
// commits, and work that the gone document asked for is told apart from the next document's.
//
// A message is bounded before anything acts on it: at most kMaxMessageBytes of text whose JSON
// nests at most kMaxMessageDepth levels; one beyond is refused with a failure of its own and the
// next message is taken as usual. A page listens to at most kMaxListenedEvents events whose names
// have at most kMaxEventNameBytes bytes. Failure texts quote at most a short prefix of a name.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "host/core/app_handle.hpp"
#include "host/core/page_call.hpp"
#include "host/core/permissions.hpp"

namespace host {

inline constexpr const char* kMalformedCallText = "malformed call";
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxMessageDepth = 32;
inline constexpr std::size_t kMaxEventNameBytes = 64;
inline constexpr std::size_t kMaxListenedEvents = 16;

// "message refused: larger than 65536 bytes", "message refused: nested deeper than 32 levels"
std::string too_large_text();
std::string too_deep_text();

class PageBridge {
 public:
  PageBridge(std::string window_label, const PermissionGate* gate, CommandHandler handler);

  // A document committed in the window at `uri`.
  void document_committed(std::string uri);
  // The window's web process ended and its document with it.
  void document_gone();

  // Takes one message of the page: `text` is its JSON text, or nothing when the message was not a
  // string. `reply` is answered here or handed on with the call.
  void receive(const std::optional<std::string>& text, PendingReply reply, const ApplicationHandle& app);

  // Whether the document that shows listens to `event`.
  bool listens(const std::string& event) const { return listened_.count(event) > 0; }
  // The number of the document that shows; it changes with every commit and every end.
  std::uint64_t document() const { return document_; }
  // Whether the document that made a call (as its context names it) is the one that shows.
  bool shows(const AppWindow& caller) const { return caller.label() == label_ && caller.document() == document_; }
  const std::string& window_label() const { return label_; }

 private:
  void dispatch(PageCall& call, const ApplicationHandle& app);
  void event_family(PageCall& call, const std::string& command);

  std::string label_;
  const PermissionGate* gate_;
  CommandHandler handler_;
  std::string committed_uri_;
  std::set<std::string> listened_;
  std::uint64_t document_ = 0;
};

// The way back of one call, made when it arrives: its answer is encoded, carried to the UI thread
// by `post`, and handed to `deliver` there only while the document that made the call still shows.
// A command still running when its page's web process ends, or when the page loads again, answers
// nothing into the next document. `bridge` must outlive the answer.
ReplySink reply_to_caller(const PageBridge& bridge, std::function<void(std::function<void()>)> post,
                          std::function<void(const std::string&)> deliver);

}  // namespace host
