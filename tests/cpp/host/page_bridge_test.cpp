#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/embedded.hpp"
#include "host/core/page_bridge.hpp"
#include "host/core/page_call.hpp"

namespace {

using host::CommandReply;
using nlohmann::json;

const host::PermissionGate& program_gate() {
  static auto ctx = app::build_app_context(embedded::page_assets());
  return *ctx->gate;
}

constexpr const char* kPage = "mervolant://localhost/index.html";

// A bridge over the program's gate whose handler takes "scale_stop" and records what reached it.
struct Fixture {
  struct Seen {
    std::string name;
    json args;
    std::string label;
    std::uint64_t document;
  };
  std::vector<Seen> seen;
  std::vector<CommandReply> answers;
  host::PageBridge bridge{"main", &program_gate(), [this](host::PageCall& call, const host::CallContext& ctx) {
                            if (call.name != "scale_stop") return false;
                            seen.push_back({call.name, call.args, ctx.window.label(), ctx.window.document()});
                            call.reply.send(CommandReply::success("stopped"));
                            return true;
                          }};

  // Sends one message and gives its one answer.
  CommandReply send(const std::optional<std::string>& text) {
    std::size_t before = answers.size();
    bridge.receive(text, host::PendingReply([this](CommandReply r) { answers.push_back(std::move(r)); }),
                   host::ApplicationHandle());
    EXPECT_EQ(answers.size(), before + 1) << (text ? *text : "(not a string)");
    return answers.empty() ? CommandReply::failure("no answer") : answers.back();
  }
  std::string error_of(const std::optional<std::string>& text) {
    CommandReply r = send(text);
    return r.ok ? "(ok)" : r.error;
  }
};

TEST(PageBridge, MessagesThatAreNoCallAreRefusedAsMalformed) {
  Fixture f;
  f.bridge.document_committed(kPage);
  for (const std::optional<std::string>& text :
       std::initializer_list<std::optional<std::string>>{std::nullopt, "", "not json", "[1]", "\"scale_stop\"", "{}",
                                                          R"({"cmd":7})", R"({"cmd":null})", R"({"args":{}})",
                                                          R"({"cmd":"scale_stop")"}) {
    EXPECT_EQ(f.error_of(text), "malformed call") << (text ? *text : "(not a string)");
  }
  EXPECT_TRUE(f.seen.empty());
}

TEST(PageBridge, ACallPassesTheGateAndReachesTheHandlerWithItsArgumentsAndDocument) {
  Fixture f;
  f.bridge.document_committed(kPage);
  CommandReply r = f.send(R"({"cmd":"scale_stop","args":{"port":"x"}})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "stopped");
  // null or missing arguments reach the command as an empty object
  f.send(R"({"cmd":"scale_stop","args":null})");
  f.send(R"({"cmd":"scale_stop"})");
  ASSERT_EQ(f.seen.size(), 3u);
  EXPECT_EQ(f.seen[0].args, json({{"port", "x"}}));
  EXPECT_EQ(f.seen[1].args, json::object());
  EXPECT_EQ(f.seen[2].args, json::object());
  EXPECT_EQ(f.seen[0].label, "main");
  EXPECT_EQ(f.seen[0].document, f.bridge.document());
}

TEST(PageBridge, RefusalsAndUnknownNames) {
  Fixture f;
  f.bridge.document_committed(kPage);
  struct Case {
    const char* message;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"cmd":"window.close"})", "Command window.close not allowed by ACL"},
           {R"({"cmd":"SCALE_STOP"})", "Command SCALE_STOP not allowed by ACL"},
           // granted, but no handler takes it
           {R"({"cmd":"scale_start"})", "Command scale_start not found"},
           {R"({"cmd":"event.listen","args":{}})", "invalid args `event` for command `event.listen`: missing event name"},
           {R"({"cmd":"event.listen","args":{"event":""}})", "invalid args `event` for command `event.listen`: missing event name"},
           {R"({"cmd":"event.unlisten","args":{"event":3}})", "invalid args `event` for command `event.unlisten`: missing event name"},
       }) {
    EXPECT_EQ(f.error_of(c.message), c.error) << c.message;
  }
  EXPECT_TRUE(f.seen.empty());
}

std::string nested(std::size_t depth, const std::string& open, const std::string& close, const std::string& inner = "") {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Hostile messages are refused before anything acts on them, with an answer of a few bytes, and
// the next call is answered as usual.
TEST(PageBridge, MessagesBeyondTheBoundsAreRefusedAndTheNextCallIsAnswered) {
  const std::string ten_mb(10u << 20, 'a');
  const std::string stop = R"({"cmd":"scale_stop","args":)";
  // at the bound: the whole message has kMaxMessageBytes bytes, or nests kMaxMessageDepth levels
  const std::string shell = stop + R"({"port":""}})";
  const std::string largest = stop + R"({"port":")" + std::string(host::kMaxMessageBytes - shell.size(), 'p') + R"("}})";
  const std::string deepest = stop + nested(host::kMaxMessageDepth - 1, "[", "]") + "}";
  struct Case {
    std::string what;
    std::string message;
    std::string error;  // empty: the call reaches the command
  };
  const std::vector<Case> cases = {
      // 200,000 levels are larger than the bound on size already, which is looked at first
      {"arguments nested 200,000 arrays deep", stop + nested(200000, "[", "]") + "}", host::too_large_text()},
      {"a name nested 200,000 deep", R"({"cmd":)" + nested(200000, "[", "]") + "}", host::too_large_text()},
      // within the size: the depth
      {"arguments nested 30,000 arrays deep", stop + nested(30000, "[", "]") + "}", host::too_deep_text()},
      {"arguments nested 10,000 objects deep", stop + nested(10000, R"({"a":)", "}", "1") + "}",
       host::too_deep_text()},
      {"a name nested 30,000 deep", R"({"cmd":)" + nested(30000, "[", "]") + "}", host::too_deep_text()},
      {"an unknown name with arguments nested 30,000 deep",
       R"({"cmd":"no_such","args":)" + nested(30000, "[", "]") + "}", host::too_deep_text()},
      {"deep and unterminated", stop + std::string(60000, '['), host::too_deep_text()},
      {"one level beyond the bound", stop + nested(host::kMaxMessageDepth, "[", "]") + "}", host::too_deep_text()},
      {"a 10 MB name", R"({"cmd":")" + ten_mb + R"("})", host::too_large_text()},
      {"a 10 MB string argument", stop + R"({"port":")" + ten_mb + R"("}})", host::too_large_text()},
      {"one byte beyond the bound", largest + " ", host::too_large_text()},
      {"a long unknown name is quoted by its prefix", R"({"cmd":")" + std::string(60000, 'x') + R"("})",
       "Command " + std::string(80, 'x') + "\xE2\x80\xA6 not allowed by ACL"},
      {"the largest message taken", largest, ""},
      {"the deepest message taken", deepest, ""},
  };
  Fixture f;
  f.bridge.document_committed(kPage);
  for (const Case& c : cases) {
    std::size_t reached = f.seen.size();
    CommandReply r = f.send(c.message);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.what << ": " << r.error.substr(0, 200);
      EXPECT_EQ(f.seen.size(), reached + 1) << c.what;
    } else {
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_EQ(r.error, c.error) << c.what;
      EXPECT_EQ(f.seen.size(), reached) << c.what << ": it reached the command";
    }
    EXPECT_LE(host::encode_reply(r).size(), 200u) << c.what;
    EXPECT_TRUE(f.send(R"({"cmd":"scale_stop"})").ok) << "the call after " << c.what;
  }
}

TEST(PageBridge, EventNamesAreBoundedInLengthAndCount) {
  Fixture f;
  f.bridge.document_committed(kPage);
  auto listen = [&](const std::string& name) {
    return f.send(json({{"cmd", "event.listen"}, {"args", {{"event", name}}}}).dump());
  };
  const std::string longest(host::kMaxEventNameBytes, 'e');
  EXPECT_TRUE(listen(longest).ok);
  CommandReply r = listen(longest + "e");
  EXPECT_EQ(r.error, "invalid args `event` for command `event.listen`: an event name has at most " +
                         std::to_string(host::kMaxEventNameBytes) + " bytes");
  EXPECT_FALSE(f.bridge.listens(longest + "e"));
  for (std::size_t i = 1; i < host::kMaxListenedEvents; ++i) EXPECT_TRUE(listen("event-" + std::to_string(i)).ok) << i;
  r = listen("one-too-many");
  EXPECT_EQ(r.error, "invalid args `event` for command `event.listen`: the page listens to " +
                         std::to_string(host::kMaxListenedEvents) + " events already");
  EXPECT_FALSE(f.bridge.listens("one-too-many"));
  EXPECT_TRUE(listen("event-1").ok) << "an event already listened to is listened to again";
  EXPECT_TRUE(f.send(R"({"cmd":"event.unlisten","args":{"event":"event-1"}})").ok);
  EXPECT_TRUE(listen("one-too-many").ok) << "an unlisten makes room";
  EXPECT_TRUE(f.bridge.listens("one-too-many"));
}

TEST(PageBridge, CallsAreJudgedByTheOriginOfTheDocumentThatShows) {
  Fixture f;
  const std::string stop = R"({"cmd":"scale_stop"})";
  EXPECT_EQ(f.error_of(stop), "Command scale_stop not allowed by ACL") << "before any document";
  f.bridge.document_committed("https://example.test/index.html");
  EXPECT_EQ(f.error_of(stop), "Command scale_stop not allowed by ACL") << "from another origin";
  f.bridge.document_committed(kPage);
  EXPECT_TRUE(f.send(stop).ok);
  f.bridge.document_gone();
  EXPECT_EQ(f.error_of(stop), "Command scale_stop not allowed by ACL") << "after the web process ended";
  f.bridge.document_committed(std::string(kPage) + "?restarted=1");
  EXPECT_TRUE(f.send(stop).ok) << "the page loaded again";
}

TEST(PageBridge, ListenersBelongToTheirDocument) {
  Fixture f;
  f.bridge.document_committed(kPage);
  EXPECT_TRUE(f.send(R"({"cmd":"event.listen","args":{"event":"scale-reading"}})").ok);
  EXPECT_TRUE(f.send(R"({"cmd":"event.listen","args":{"event":"scale-status"}})").ok);
  EXPECT_TRUE(f.send(R"({"cmd":"event.unlisten","args":{"event":"scale-status"}})").ok);
  EXPECT_TRUE(f.bridge.listens("scale-reading"));
  EXPECT_FALSE(f.bridge.listens("scale-status"));

  f.bridge.document_gone();
  EXPECT_FALSE(f.bridge.listens("scale-reading")) << "events go nowhere while no document shows";
  f.send(R"({"cmd":"event.listen","args":{"event":"scale-reading"}})");  // refused: no origin
  EXPECT_FALSE(f.bridge.listens("scale-reading"));

  f.bridge.document_committed(kPage);
  f.send(R"({"cmd":"event.listen","args":{"event":"scale-status"}})");
  f.bridge.document_committed(kPage);
  EXPECT_FALSE(f.bridge.listens("scale-status")) << "a new document starts with no listeners";
}

TEST(PageBridge, EachDocumentHasItsOwnNumber) {
  Fixture f;
  std::vector<std::uint64_t> numbers{f.bridge.document()};
  f.bridge.document_committed(kPage);
  numbers.push_back(f.bridge.document());
  f.bridge.document_gone();
  numbers.push_back(f.bridge.document());
  f.bridge.document_committed(kPage);
  numbers.push_back(f.bridge.document());
  f.bridge.document_committed(kPage);
  numbers.push_back(f.bridge.document());
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_NE(numbers[i], numbers[i - 1]) << i;
  // a call names its document: it shows until its web process ends, and never again after
  f.send(R"({"cmd":"scale_stop"})");
  host::AppWindow caller(f.seen.back().label, f.seen.back().document);
  EXPECT_TRUE(f.bridge.shows(caller));
  EXPECT_FALSE(f.bridge.shows(host::AppWindow("other", caller.document())));
  f.bridge.document_gone();
  EXPECT_FALSE(f.bridge.shows(caller));
  f.bridge.document_committed(kPage);
  EXPECT_FALSE(f.bridge.shows(caller)) << "the page loaded again is another document";
}

// A command that answers after its page's web process ended, or after the page loaded again,
// answers nothing into the document that shows then; one that answers while its document shows
// reaches it, once, even when the UI thread takes its answer a moment later.
TEST(PageBridge, AnAnswerReachesOnlyTheDocumentThatMadeTheCall) {
  struct Case {
    const char* name;
    std::function<void(host::PageBridge&)> meanwhile;  // between the call and its answer
    bool reaches;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"answered while its document shows", [](host::PageBridge&) {}, true},
           {"its web process ended", [](host::PageBridge& b) { b.document_gone(); }, false},
           {"ended, and the page loaded again", [](host::PageBridge& b) {
              b.document_gone();
              b.document_committed(std::string(kPage) + "?restarted=1");
            }, false},
           {"the page loaded again in the same process", [](host::PageBridge& b) { b.document_committed(kPage); }, false},
       }) {
    Fixture f;
    f.bridge.document_committed(kPage);
    std::vector<std::function<void()>> ui_thread;
    std::vector<std::string> delivered;
    host::ReplySink sink = host::reply_to_caller(
        f.bridge, [&](std::function<void()> fn) { ui_thread.push_back(std::move(fn)); },
        [&](const std::string& text) { delivered.push_back(text); });
    c.meanwhile(f.bridge);
    sink(CommandReply::success("printed"));
    for (auto& fn : ui_thread) fn();
    EXPECT_EQ(delivered, c.reaches ? std::vector<std::string>{R"({"ok":true,"value":"printed"})"} : std::vector<std::string>{})
        << c.name;
  }

  // the answer sent while the document shows, taken by the UI thread only after it ended
  Fixture f;
  f.bridge.document_committed(kPage);
  std::vector<std::function<void()>> ui_thread;
  int delivered = 0;
  host::ReplySink sink = host::reply_to_caller(
      f.bridge, [&](std::function<void()> fn) { ui_thread.push_back(std::move(fn)); },
      [&](const std::string&) { ++delivered; });
  sink(CommandReply::failure("the printer did not answer"));
  f.bridge.document_gone();
  f.bridge.document_committed(kPage);
  for (auto& fn : ui_thread) fn();
  EXPECT_EQ(delivered, 0);
}

}  // namespace
