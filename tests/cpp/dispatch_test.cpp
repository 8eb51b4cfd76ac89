#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/core/invoke_args.hpp"
#include "host/core/page_call.hpp"
#include "host/core/commands.hpp"

namespace {

using host::CommandReply;
using nlohmann::json;

// Records every answer a call receives.
struct Answers {
  std::mutex mu;
  std::vector<CommandReply> got;
  host::PendingReply make() {
    return host::PendingReply([this](CommandReply r) {
      std::lock_guard lock(mu);
      got.push_back(std::move(r));
    });
  }
};

host::CallContext no_context() { return {host::ApplicationHandle(), host::AppWindow("main")}; }

// A table shaped like the program's: one UI-thread command and one task command that take the
// arguments the real ones take.
host::CommandTable test_table(std::atomic<int>* task_runs = nullptr) {
  host::CommandTable t;
  t.add("scale_stop", {host::Runs::UiThread, [](const host::PageCall&, const host::CallContext&) {
                         return CommandReply::success();
                       }});
  t.add("print_receipt_silent",
        {host::Runs::Task, [task_runs](const host::PageCall& c, const host::CallContext&) {
           std::string printer = host::take_string(c.args, "printer", c.name);
           uint32_t copies = host::take_u32(c.args, "copies", c.name);
           if (task_runs) ++*task_runs;
           return CommandReply::success(json{{"printer", printer}, {"copies", copies}});
         }});
  t.add("app_check_update", {host::Runs::Task, [](const host::PageCall&, const host::CallContext&) -> CommandReply {
                               throw std::runtime_error("network down");
                             }});
  return t;
}

// Runs tasks at once on the calling thread, so a test can count answers afterwards.
const host::TaskSpawner kInline = [](std::function<void()> f) { f(); };

CommandReply call_once(const host::CommandTable& table, const std::string& name, json args, int* answers = nullptr) {
  Answers a;
  {
    host::PageCall call{name, std::move(args), "main", a.make()};
    EXPECT_TRUE(host::handle_invoke(table, call, no_context(), kInline));
  }
  if (answers) *answers = static_cast<int>(a.got.size());
  EXPECT_EQ(a.got.size(), 1u) << name;
  return a.got.empty() ? CommandReply::failure("no answer") : a.got.front();
}

TEST(Dispatch, CopiesArgumentTable) {
  auto table = test_table();
  const std::string prefix = "invalid args `copies` for command `print_receipt_silent`: ";
  struct Case { json copies; bool ok; };
  for (const Case& c : std::initializer_list<Case>{{0, true},           {1, true},        {20, true},
                                                   {4294967295u, true}, {-1, false},      {2.5, false},
                                                   {"2", false},        {nullptr, false}, {4294967296ull, false},
                                                   {json::array(), false}, {true, false}}) {
    CommandReply r = call_once(table, "print_receipt_silent", {{"printer", "P"}, {"copies", c.copies}});
    EXPECT_EQ(r.ok, c.ok) << c.copies.dump();
    if (!c.ok) {
      EXPECT_EQ(r.error.rfind(prefix, 0), 0u) << r.error;
    }
  }
}

TEST(Dispatch, MissingAndMistypedKeysNameTheFirstFailingKey) {
  auto table = test_table();
  EXPECT_EQ(call_once(table, "print_receipt_silent", {{"printer", "P"}}).error,
            "invalid args `copies` for command `print_receipt_silent`: command print_receipt_silent missing required "
            "key copies");
  // Taken in order: with both missing, the printer is named.
  EXPECT_EQ(call_once(table, "print_receipt_silent", json::object()).error,
            "invalid args `printer` for command `print_receipt_silent`: command print_receipt_silent missing required "
            "key printer");
  CommandReply mistyped = call_once(table, "print_receipt_silent", {{"printer", 7}, {"copies", 1}});
  EXPECT_EQ(mistyped.error.rfind("invalid args `printer` for command `print_receipt_silent`: ", 0), 0u);
  // Not an object at all counts as every key missing.
  EXPECT_EQ(call_once(table, "print_receipt_silent", json::array()).error.rfind("invalid args `printer`", 0), 0u);
}

TEST(Dispatch, UnknownNamesAreDeclinedWithoutAnAnswer) {
  auto table = test_table();
  for (const char* name : {"Scale_stop", "scale_stop ", "scale_stopp", "", "scale_start"}) {
    Answers a;
    {
      host::PageCall call{name, json::object(), "main", a.make()};
      EXPECT_FALSE(host::handle_invoke(table, call, no_context(), kInline)) << name;
      call.reply.abandon();  // the framework answers declined calls; here nobody does
    }
    EXPECT_TRUE(a.got.empty()) << name;
  }
}

TEST(Dispatch, ExactlyOneAnswerPerCall) {
  auto table = test_table();
  int answers = 0;
  EXPECT_TRUE(call_once(table, "scale_stop", {{"ignored", 1}}, &answers).ok);
  EXPECT_EQ(answers, 1);
  // A task whose work throws is answered once, with the failure's own text.
  CommandReply failed = call_once(table, "app_check_update", json::object(), &answers);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "network down");
  EXPECT_EQ(answers, 1);
}

TEST(Dispatch, TaskRunsOffTheCallingThreadAndAnswersLater) {
  std::atomic<int> runs{0};
  auto table = test_table(&runs);
  Answers a;
  std::vector<std::thread> threads;
  host::TaskSpawner deferred = [&](std::function<void()> f) { threads.emplace_back(std::move(f)); };
  {
    host::PageCall call{"print_receipt_silent", {{"printer", "P"}, {"copies", 2}}, "main", a.make()};
    EXPECT_TRUE(host::handle_invoke(table, call, no_context(), deferred));
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_TRUE(a.got[0].ok);
  EXPECT_EQ(a.got[0].value["copies"], 2);
  EXPECT_EQ(runs.load(), 1);
}

TEST(Dispatch, AUiThreadCommandsRestRunsAsATaskThatAnswersOnce) {
  // Its first steps run inside the call, in the order of the calls; the rest, and the answer,
  // come from the task; a rest that throws is answered with the failure's text.
  std::vector<std::string> steps;
  host::CommandTable t;
  for (std::string name : {"ok", "throws"}) {
    t.add(name, {host::Runs::UiThread, [&steps, name](const host::PageCall&, const host::CallContext&) {
                   steps.push_back(name + " in the call");
                   return CommandReply::in_task([&steps, name]() -> CommandReply {
                     steps.push_back(name + " in the task");
                     if (name == "throws") throw std::runtime_error("no scale");
                     return CommandReply::success(json(name));
                   });
                 }});
  }
  Answers a;
  std::vector<std::function<void()>> spawned;
  host::TaskSpawner later = [&](std::function<void()> f) { spawned.push_back(std::move(f)); };
  for (const char* name : {"ok", "throws"}) {
    host::PageCall call{name, json::object(), "main", a.make()};
    EXPECT_TRUE(host::handle_invoke(t, call, no_context(), later));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"ok in the call", "throws in the call"}));
  EXPECT_TRUE(a.got.empty()) << "no answer before the task ran";
  for (auto& f : spawned) f();
  spawned.clear();
  ASSERT_EQ(a.got.size(), 2u);
  EXPECT_EQ(a.got[0].value, json("ok"));
  EXPECT_FALSE(a.got[1].ok);
  EXPECT_EQ(a.got[1].error, "no scale");
}

TEST(PendingReply, DroppedUnansweredRejectsOnceAndLaterAnswersAreIgnored) {
  Answers a;
  {
    host::PendingReply r = a.make();
    host::PendingReply moved = std::move(r);
  }
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0].error, host::kUnansweredText);

  Answers b;
  host::PendingReply r = b.make();
  EXPECT_TRUE(r.send(CommandReply::success(1)));
  EXPECT_FALSE(r.send(CommandReply::failure("again")));
  EXPECT_EQ(b.got.size(), 1u);
}

TEST(EncodeReply, ValuesErrorsAndInvalidUtf8) {
  EXPECT_EQ(host::encode_reply(CommandReply::success()), R"({"ok":true,"value":null})");
  EXPECT_EQ(host::encode_reply(CommandReply::failure("تعذر")), "{\"error\":\"تعذر\",\"ok\":false}");
  EXPECT_EQ(host::encode_reply(CommandReply::success(json::array({std::string("COM\xff")}))),
            "{\"ok\":true,\"value\":[\"COM\xEF\xBF\xBD\"]}");
}

}  // namespace
