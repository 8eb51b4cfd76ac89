// The silent print command against a fake engine, a fake UI thread and a fake scheduler: the
// trimmed name, the printer checked before anything is rendered, the page rendered on the UI
// thread and handed to the scheduler, the job's own outcome, one bound for the whole command, the
// closed channel and exactly one answer on every path.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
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

// Records what it was asked to render; writes the page and answers as told.
struct FakeEngine : print::PrintEngine {
  enum class Mode { Succeed, Fail, FailToStart, Keep, DropUnanswered, WriteNothing };
  Mode mode = Mode::Succeed;
  std::mutex mu;
  std::vector<print::RenderJob> jobs;
  std::vector<std::thread::id> threads;
  std::vector<print::PrintChannel::Sender> kept;

  std::optional<std::string> start(const host::AppWindow&, const print::RenderJob& job,
                                   print::PrintChannel::Sender done) override {
    std::lock_guard lock(mu);
    jobs.push_back(job);
    threads.push_back(std::this_thread::get_id());
    if (mode != Mode::WriteNothing) std::ofstream(job.pdf_path) << "%PDF-1.4 page";
    switch (mode) {
      case Mode::Succeed:
      case Mode::WriteNothing: done.send(print::PrintOutcome::success()); break;
      case Mode::Fail: done.send(print::PrintOutcome::failure(std::string(print::kEngineErrorPrefix) + "no pages")); break;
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

// The scheduler: what it was asked, and its answers as the test sets them.
struct FakeSpooler : print::Spooler {
  struct Submission {
    std::string printer, queue, document;
    uint32_t copies;
    bool document_there;
  };
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> checked;  // printer, queue
  std::vector<Submission> submitted;
  std::vector<print::Deadline> deadlines;  // of every call, in order
  std::function<print::PrinterCheck(const std::string& printer)> answer_check = [](const std::string&) {
    return print::PrinterCheck{};
  };
  std::optional<std::string> submit_error;
  // The job's end; nullopt: still queued when the deadline comes, which it waits for.
  std::optional<print::PrintOutcome> end = print::PrintOutcome::success();

  print::PrinterCheck check(const std::string& printer, const std::string& queue, print::Deadline d) override {
    std::lock_guard lock(mu);
    checked.emplace_back(printer, queue);
    deadlines.push_back(d);
    return answer_check(printer);
  }
  print::SubmittedJob submit(const std::string& printer, const std::string& queue, const std::string& pdf,
                             uint32_t copies, print::Deadline d) override {
    std::lock_guard lock(mu);
    std::error_code ec;
    submitted.push_back({printer, queue, pdf, copies, std::filesystem::file_size(pdf, ec) > 0 && !ec});
    deadlines.push_back(d);
    if (submit_error) return {0, submit_error};
    return {static_cast<int>(submitted.size()), std::nullopt};
  }
  std::optional<print::PrintOutcome> follow(const std::string&, const std::string&, int, print::Deadline d) override {
    {
      std::lock_guard lock(mu);
      deadlines.push_back(d);
    }
    if (!end) std::this_thread::sleep_until(d);
    return end;
  }
};

struct Rig {
  FakeUi ui;
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<FakeSpooler> spooler = std::make_shared<FakeSpooler>();
  print::SilentPrint svc() {
    print::SilentPrint s;
    s.engine = engine;
    s.post_to_ui = ui.poster();
    s.spooler = spooler;
    s.limit = 300ms;
    return s;
  }
  CommandReply print(const std::string& printer, uint32_t copies = 1) {
    return print::print_receipt_silent(svc(), host::AppWindow("main"), printer, copies);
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
  EXPECT_TRUE(rig.spooler->checked.empty());
}

// The name reaches the scheduler as a C string: one holding a NUL would print on the queue named
// by its first part. A name holding any control character is refused before anything is asked.
TEST(SilentPrint, ANameWithAControlCharacterReachesNothing) {
  using namespace std::string_literals;
  Rig rig;
  for (const std::string& name : {"Receipt80\0/../admin"s, "\0Receipt80"s, "Receipt\r\nX-Header: 1"s, "Rec\x1b[1m"s,
                                  "Receipt\x7f"s, "Receipt\u0085two"s, "Receipt\u009b"s}) {
    CommandReply r = rig.print(name);
    EXPECT_EQ(r.error, print::kControlInPrinterText) << name;
  }
  EXPECT_EQ(rig.engine->calls(), 0u);
  EXPECT_TRUE(rig.spooler->checked.empty());
  EXPECT_TRUE(rig.spooler->submitted.empty());
  // a name is used as it is: a line end or a separator at its end is refused, never trimmed away
  for (const std::string& name : {"Receipt80\r\n"s, "Receipt80\n"s, "Receipt80\u2028"s, "\u2029Receipt80"s, "Receipt80\u0085"s})
    EXPECT_EQ(rig.print(name).error, print::kControlInPrinterText) << name;
  for (const std::string& name : {" Receipt80"s, "Receipt80 "s, "Receipt80\u00A0"s, "\u3000Receipt80"s})
    EXPECT_EQ(rig.print(name).error, print::kSpaceInPrinterText) << name;
  EXPECT_TRUE(rig.spooler->checked.empty());
  EXPECT_TRUE(rig.print("Receipt80").ok);
  EXPECT_EQ(rig.spooler->submitted.at(0).queue, "Receipt80");
}

TEST(SilentPrint, TheNameIsCheckedThePageRenderedOnTheUiThreadAndItsDocumentQueued) {
  Rig rig;
  CommandReply r = rig.print("Q 1", 35);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  ASSERT_EQ(rig.engine->calls(), 1u);
  EXPECT_EQ(rig.engine->threads[0], rig.ui.id());
  EXPECT_EQ(rig.spooler->checked[0], std::make_pair(std::string("Q 1"), std::string("Q 1")));
  ASSERT_EQ(rig.spooler->submitted.size(), 1u);
  const auto& job = rig.spooler->submitted[0];
  EXPECT_EQ(job.queue, "Q 1");
  EXPECT_EQ(job.copies, 20u);  // held to 1..20
  EXPECT_EQ(job.document, rig.engine->jobs[0].pdf_path);
  EXPECT_TRUE(job.document_there);
  // the rendered page does not outlive the print
  EXPECT_FALSE(std::filesystem::exists(job.document));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(job.document).parent_path()));
  // an instance prints on its queue and keeps its own name for the texts
  EXPECT_TRUE(rig.print("Receipt/two", 0).ok);
  EXPECT_EQ(rig.spooler->checked[1], std::make_pair(std::string("Receipt/two"), std::string("Receipt")));
  EXPECT_EQ(rig.spooler->submitted[1].printer, "Receipt/two");
  EXPECT_EQ(rig.spooler->submitted[1].queue, "Receipt");
  EXPECT_EQ(rig.spooler->submitted[1].copies, 1u);
}

TEST(SilentPrint, TheJobsOwnEndIsTheAnswer) {
  struct Case {
    const char* what;
    std::optional<std::string> submit_error;
    std::optional<print::PrintOutcome> end;
    CommandReply expected;
  } cases[] = {
      {"completed", std::nullopt, print::PrintOutcome::success(), CommandReply::success()},
      {"held, stopped or aborted", std::nullopt, print::PrintOutcome::failure(print::kPrintFailedText),
       CommandReply::failure(print::kPrintFailedText)},
      {"still queued at the deadline", std::nullopt, std::nullopt, CommandReply::failure(print::kTimeoutText)},
      {"refused by the scheduler", std::string("فشل أمر الطباعة: refused"), print::PrintOutcome::success(),
       CommandReply::failure("فشل أمر الطباعة: refused")},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.spooler->submit_error = c.submit_error;
    rig.spooler->end = c.end;
    CommandReply r = rig.print("P");
    EXPECT_EQ(r.ok, c.expected.ok) << c.what;
    EXPECT_EQ(r.error, c.expected.error) << c.what;
    ASSERT_EQ(rig.spooler->submitted.size(), 1u) << c.what;
    EXPECT_FALSE(std::filesystem::exists(rig.spooler->submitted[0].document)) << c.what;
  }
}

TEST(SilentPrint, OneBoundCoversTheWholePrint) {
  // The scheduler is slow at every step; the render and the wait for the job share one deadline
  // that starts with the command, so the answer still comes at the limit.
  Rig rig;
  rig.spooler->end = std::nullopt;
  rig.spooler->answer_check = [](const std::string&) {
    std::this_thread::sleep_for(150ms);
    return print::PrinterCheck{};
  };
  CommandReply r;
  auto took = timed([&] { r = rig.print("P"); });
  EXPECT_EQ(r.error, print::kTimeoutText);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1000ms);
  ASSERT_EQ(rig.spooler->deadlines.size(), 3u);  // check, submit, follow
  EXPECT_EQ(rig.spooler->deadlines[0], rig.spooler->deadlines[2]);
}

TEST(SilentPrint, ARenderThatWritesNothingIsNotQueued) {
  Rig rig;
  rig.engine->mode = FakeEngine::Mode::WriteNothing;
  EXPECT_EQ(rig.print("P").error, std::string(print::kEngineErrorPrefix) + "لم تُكتب الصفحة");
  EXPECT_TRUE(rig.spooler->submitted.empty());
}

TEST(SilentPrint, TheEnginesOutcomesReachThePage) {
  Rig rig;
  rig.engine->mode = FakeEngine::Mode::Fail;
  EXPECT_EQ(rig.print("طابعة المخزن").error, std::string(print::kEngineErrorPrefix) + "no pages");
  EXPECT_TRUE(rig.spooler->submitted.empty());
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

TEST(SilentPrint, APrinterTheSchedulerRefusesIsNeitherRenderedNorQueued) {
  Rig rig;
  rig.spooler->answer_check = [](const std::string& name) {
    print::PrinterCheck c;
    if (name == "Closed") c.refusal = print::printer_unavailable_text(name);
    if (name == "Hung") c.refusal = "تعذر الاتصال بخدمة الطباعة (CUPS): no answer within 5 s";
    c.paper = print::Paper{"roll", 80, 200};
    return c;
  };
  EXPECT_EQ(rig.print("Closed").error, print::printer_unavailable_text("Closed"));
  EXPECT_EQ(rig.print("Hung").error, "تعذر الاتصال بخدمة الطباعة (CUPS): no answer within 5 s");
  EXPECT_EQ(rig.engine->calls(), 0u);
  EXPECT_TRUE(rig.spooler->submitted.empty());
  // a printer that takes jobs is rendered on its own paper
  EXPECT_TRUE(rig.print("Open").ok);
  ASSERT_EQ(rig.engine->calls(), 1u);
  ASSERT_TRUE(rig.engine->jobs[0].paper);
  EXPECT_EQ(rig.engine->jobs[0].paper->width_mm, 80);
}

TEST(SilentPrint, APostThatIsRefusedSaysSo) {
  Rig rig;
  rig.ui.refuse_posts = true;
  // the clerk reads Arabic; the system's own words go to the log
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.print("P").error, std::string(print::kWindowUnreachablePrefix) + "خطأ من النظام — التفاصيل في سجل البرنامج");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[the main loop takes no more work]"), std::string::npos);
  EXPECT_EQ(rig.engine->calls(), 0u);
}

TEST(SilentPrint, TwoPrintsInFlightEachGetTheirOwnOutcome) {
  Rig rig;
  rig.engine->mode = FakeEngine::Mode::Keep;
  // each printer's paper is named after it, so each render shows whose it is
  rig.spooler->answer_check = [](const std::string& name) { return print::PrinterCheck{std::nullopt, print::Paper{name, 80, 200}}; };
  auto svc = rig.svc();
  svc.limit = 5s;
  CommandReply first, second;
  std::thread a([&] { first = print::print_receipt_silent(svc, host::AppWindow("main"), "A", 1); });
  std::thread b([&] { second = print::print_receipt_silent(svc, host::AppWindow("main"), "B", 1); });
  // Both are waiting; complete them in the reverse order of their start.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (rig.engine->calls() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(rig.engine->calls(), 2u);
  {
    std::lock_guard lock(rig.engine->mu);
    for (std::size_t i = 2; i-- > 0;) {
      const std::string& name = rig.engine->jobs[i].paper->name;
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
    host::handle_invoke(table, call, {host::ApplicationHandle(), host::AppWindow("main")},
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
