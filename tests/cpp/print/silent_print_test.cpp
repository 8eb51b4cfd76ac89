// The silent print command against a fake engine and a fake UI thread: the trimmed name, the
// bounded wait, the closed channel and exactly one answer on every path.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/core/commands.hpp"
#include "print/print_commands.hpp"
#include "print/print_text.hpp"
#include "print/silent_print.hpp"

namespace {

using namespace std::chrono_literals;
using host::CommandReply;
using nlohmann::json;

// A UI thread of its own that runs posted closures in order, or drops them unrun.
class FakeUi {
 public:
  FakeUi() : thread_([this] { loop(); }) {}
  ~FakeUi() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool drop_posts = false;
  bool refuse_posts = false;
  print::UiPoster poster() {
    return [this](std::function<void()> fn) {
      if (refuse_posts) throw std::runtime_error("the main loop takes no more work");
      if (drop_posts) return;  // fn is destroyed here, never run
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
      cv_.notify_all();
    };
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// Records what it was asked to print; answers as told.
struct FakeEngine : print::PrintEngine {
  enum class Mode { Succeed, Fail, FailToStart, Keep, DropUnanswered };
  Mode mode = Mode::Succeed;
  std::mutex mu;
  std::vector<print::PrintJob> jobs;
  std::vector<std::thread::id> threads;
  std::vector<print::PrintChannel::Sender> kept;

  std::optional<std::string> start(const host::AppWindow&, const print::PrintJob& job,
                                   print::PrintChannel::Sender done) override {
    std::lock_guard lock(mu);
    jobs.push_back(job);
    threads.push_back(std::this_thread::get_id());
    switch (mode) {
      case Mode::Succeed: done.send(print::PrintOutcome::success()); break;
      case Mode::Fail: done.send(print::PrintOutcome::failure(print::printer_unavailable_text(job.printer))); break;
      case Mode::FailToStart: return std::string(print::kEngineErrorPrefix) + "no view";
      case Mode::Keep: kept.push_back(std::move(done)); break;
      case Mode::DropUnanswered: break;
    }
    return std::nullopt;
  }
  std::size_t calls() {
    std::lock_guard lock(mu);
    return jobs.size();
  }
};

struct Rig {
  FakeUi ui;
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  print::SilentPrint svc() {
    print::SilentPrint s;
    s.engine = engine;
    s.post_to_ui = ui.poster();
    s.limit = 300ms;
    return s;
  }
  CommandReply print(const std::string& printer, uint32_t copies = 1) {
    return print::print_receipt_silent(svc(), host::AppWindow(nullptr, "main"), printer, copies);
  }
};

template <class F>
std::chrono::milliseconds timed(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST(SilentPrint, AWhiteSpaceNameAsksForAPrinterAndPostsNothing) {
  Rig rig;
  for (const char* name : {"", "   ", "\u00A0", "\u3000", "\t\r\n"}) {
    CommandReply r = rig.print(name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, print::kChoosePrinterText) << name;
  }
  EXPECT_EQ(rig.engine->calls(), 0u);
}

TEST(SilentPrint, TheTrimmedNameAndTheCopiesReachTheEngineOnTheUiThread) {
  Rig rig;
  CommandReply r = rig.print("  Q 1\u00A0", 35);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  ASSERT_EQ(rig.engine->calls(), 1u);
  EXPECT_EQ(rig.engine->jobs[0].printer, "Q 1");
  EXPECT_EQ(rig.engine->jobs[0].queue, "Q 1");
  EXPECT_EQ(rig.engine->jobs[0].copies, 35u);  // the engine holds it to 20
  EXPECT_EQ(rig.engine->threads[0], rig.ui.id());
  // an instance prints on its queue and keeps its own name for the texts
  EXPECT_TRUE(rig.print(" Receipt/two ").ok);
  EXPECT_EQ(rig.engine->jobs[1].printer, "Receipt/two");
  EXPECT_EQ(rig.engine->jobs[1].queue, "Receipt");
}

TEST(SilentPrint, TheEnginesOutcomesReachThePage) {
  Rig rig;
  rig.engine->mode = FakeEngine::Mode::Fail;
  EXPECT_EQ(rig.print(" طابعة المخزن ").error, "الطابعة «طابعة المخزن» غير متاحة — تأكد أنها متصلة وتعمل");
  // A print that cannot start answers at once with its text, not after the wait.
  rig.engine->mode = FakeEngine::Mode::FailToStart;
  CommandReply r;
  auto took = timed([&] { r = rig.print("P"); });
  EXPECT_EQ(r.error, std::string(print::kEngineErrorPrefix) + "no view");
  EXPECT_LT(took, 250ms);
}

TEST(SilentPrint, AnEngineThatNeverAnswersTimesOutAndItsLateOutcomeGoesNowhere) {
  Rig rig;
  rig.engine->mode = FakeEngine::Mode::Keep;
  CommandReply r;
  auto took = timed([&] { r = rig.print("P"); });
  EXPECT_EQ(r.error, print::kTimeoutText);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2000ms);
  // The late completion finds no receiver: the send fails quietly.
  ASSERT_EQ(rig.engine->kept.size(), 1u);
  EXPECT_FALSE(rig.engine->kept[0].send(print::PrintOutcome::success()));
}

TEST(SilentPrint, AClosedChannelEndsTheWaitAtOnce) {
  for (auto how : {0, 1}) {
    Rig rig;
    if (how == 0) rig.ui.drop_posts = true;                          // the closure is dropped unrun
    else rig.engine->mode = FakeEngine::Mode::DropUnanswered;  // the engine lets go of its sender
    CommandReply r;
    auto took = timed([&] { r = rig.print("P"); });
    EXPECT_EQ(r.error, print::kTimeoutText) << how;
    EXPECT_LT(took, 250ms) << how;
  }
}

TEST(SilentPrint, AQueueThatRefusesJobsIsUnavailableAndNothingPrints) {
  Rig rig;
  auto svc = rig.svc();
  svc.printer_lookup = [](const std::string& name) {
    print::PrinterFacts f;
    f.refuses_jobs = name == "Closed";
    f.paper = print::Paper{"roll", 80, 200};
    return f;
  };
  host::AppWindow w(nullptr, "main");
  EXPECT_EQ(print::print_receipt_silent(svc, w, " Closed ", 1).error, print::printer_unavailable_text("Closed"));
  EXPECT_EQ(rig.engine->calls(), 0u);
  EXPECT_TRUE(print::print_receipt_silent(svc, w, "Open", 1).ok);
  ASSERT_EQ(rig.engine->calls(), 1u);
  ASSERT_TRUE(rig.engine->jobs[0].paper);
  EXPECT_EQ(rig.engine->jobs[0].paper->width_mm, 80);
}

TEST(SilentPrint, APostThatIsRefusedSaysSo) {
  Rig rig;
  rig.ui.refuse_posts = true;
  EXPECT_EQ(rig.print("P").error, std::string(print::kWindowUnreachablePrefix) + "the main loop takes no more work");
  EXPECT_EQ(rig.engine->calls(), 0u);
}

TEST(SilentPrint, TwoPrintsInFlightEachGetTheirOwnOutcome) {
  Rig rig;
  rig.engine->mode = FakeEngine::Mode::Keep;
  auto svc = rig.svc();
  svc.limit = 5s;
  CommandReply first, second;
  std::thread a([&] { first = print::print_receipt_silent(svc, host::AppWindow(nullptr, "main"), "A", 1); });
  std::thread b([&] { second = print::print_receipt_silent(svc, host::AppWindow(nullptr, "main"), "B", 1); });
  // Both are waiting; complete them in the reverse order of their start.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (rig.engine->calls() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(rig.engine->calls(), 2u);
  {
    std::lock_guard lock(rig.engine->mu);
    for (std::size_t i = 2; i-- > 0;) {
      const std::string& name = rig.engine->jobs[i].printer;
      rig.engine->kept[i].send(name == "A" ? print::PrintOutcome::success()
                                           : print::PrintOutcome::failure("failed on " + name));
    }
  }
  a.join();
  b.join();
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(second.error, "failed on B");
}

TEST(SilentPrint, TheCommandTakesItsArgumentsAndAnswersOnceWithoutAnEngine) {
  // Without the GTK glue (as here) the print is refused with its text, never left unanswered.
  host::CommandTable table;
  print::add_commands(table, print::PrintService{});
  ASSERT_NE(table.find("list_printers"), nullptr);
  ASSERT_NE(table.find("print_receipt_silent"), nullptr);
  std::vector<CommandReply> got;
  std::mutex mu;
  auto run = [&](json args) {
    host::PageCall call{"print_receipt_silent", std::move(args), "main",
                        host::PendingReply([&](CommandReply r) {
                          std::lock_guard lock(mu);
                          got.push_back(std::move(r));
                        })};
    host::handle_invoke(table, call, {host::ApplicationHandle(), host::AppWindow(nullptr, "main")},
                        [](std::function<void()> f) { f(); });
  };
  run({{"printer", "P"}, {"copies", 4294967295u}});
  run({{"printer", " "}, {"copies", 0}});
  run({{"printer", "P"}, {"copies", 4294967296u}});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].error.rfind(print::kWindowUnreachablePrefix, 0), 0u);
  EXPECT_EQ(got[1].error, print::kChoosePrinterText);
  EXPECT_EQ(got[2].error.rfind("invalid args `copies` for command `print_receipt_silent`", 0), 0u);
}

}  // namespace
