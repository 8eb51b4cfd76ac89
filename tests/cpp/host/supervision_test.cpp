#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <vector>

#include "host/core/page_watch.hpp"
#include "host/core/supervision.hpp"

namespace {

using host::SupervisorStep;
using Action = SupervisorStep::Action;
using namespace std::chrono_literals;

int exited(int code) { return W_EXITCODE(code, 0); }
int killed(int sig) { return W_EXITCODE(0, sig); }

TEST(Supervision, WhatFollowsTheEndOfTheWindowProcess) {
  struct Case {
    const char* name;
    int status;
    bool asked_to_end;
    bool on_probation;
    Action action;
    int exit_code;
    int end_signal;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"the window was closed", exited(0), false, false, Action::Exit, 0, 0},
           {"it could not start", exited(101), false, false, Action::Exit, 101, 0},
           {"it gave up on its page", exited(102), false, false, Action::Exit, 102, 0},
           {"its page could not start", exited(103), false, false, Action::Exit, 103, 0},
           {"the engine's abort after a young helper died", killed(SIGTRAP), false, false, Action::Restart, 0, 0},
           {"an assertion of the engine", killed(SIGABRT), false, false, Action::Restart, 0, 0},
           {"a crash", killed(SIGSEGV), false, false, Action::Restart, 0, 0},
           {"the out-of-memory killer", killed(SIGKILL), false, false, Action::Restart, 0, 0},
           {"a logout or shutdown", killed(SIGTERM), false, false, Action::Exit, 128 + SIGTERM, SIGTERM},
           {"Ctrl+C", killed(SIGINT), false, false, Action::Exit, 128 + SIGINT, SIGINT},
           {"the terminal closed", killed(SIGHUP), false, false, Action::Exit, 128 + SIGHUP, SIGHUP},
           {"a crash while the terminal was asked to end", killed(SIGSEGV), true, false, Action::Exit, 128 + SIGSEGV, 0},
           {"a new version on probation crashed", killed(SIGTRAP), false, true, Action::Restart, 0, 0},
           {"a new version on probation closed", exited(0), false, true, Action::Exit, 0, 0},
           {"a new version on probation asked to end", killed(SIGTERM), false, true, Action::Exit, 128 + SIGTERM, SIGTERM},
       }) {
    host::PageRecovery recovery;
    SupervisorStep step = host::after_window_end(c.status, c.asked_to_end, c.on_probation, recovery);
    EXPECT_EQ(step.action, c.action) << c.name;
    if (c.action == Action::Exit) {
      EXPECT_EQ(step.exit_code, c.exit_code) << c.name;
      EXPECT_EQ(step.end_signal, c.end_signal) << c.name;
    }
  }
}

TEST(Supervision, FailuresCountTowardTheGiveUpAndOnlyFailures) {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  host::PageRecovery recovery{[&] { return now; }};
  // clean ends and ends asked for never count
  for (int status : {exited(0), exited(102), killed(SIGTERM), exited(0)})
    EXPECT_EQ(host::after_window_end(status, false, false, recovery).action, Action::Exit);
  now += 10s;
  EXPECT_EQ(host::after_window_end(killed(SIGTRAP), false, false, recovery).action, Action::Restart);
  now += 10s;
  recovery.web_process_ended(host::WebProcessEnd::Crashed);  // one of the page's, told by the window process
  now += 10s;
  SupervisorStep last = host::after_window_end(killed(SIGSEGV), false, false, recovery);
  EXPECT_EQ(last.action, Action::GiveUp);
  EXPECT_EQ(last.exit_code, host::kGaveUpExitCode);
}

TEST(Supervision, ANewVersionOnProbationIsRestartedAsARunningOneAndEndsQuietlyWhereThatGivesUp) {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  host::PageRecovery recovery{[&] { return now; }};
  std::vector<Action> steps;
  for (int i = 0; i < host::kGiveUpDeaths; ++i) {
    SupervisorStep step = host::after_window_end(killed(SIGTRAP), false, true, recovery);
    steps.push_back(step.action);
    if (step.action == Action::Exit) {
      EXPECT_EQ(step.exit_code, 128 + SIGTRAP) << "the watcher takes it for a failed start";
      EXPECT_EQ(step.end_signal, 0);
    }
    now += 10s;
  }
  std::vector<Action> expected(host::kGiveUpDeaths - 1, Action::Restart);
  expected.push_back(Action::Exit);  // no give-up message: the installed version starts instead
  EXPECT_EQ(steps, expected);
}

// ---- the page watch ------------------------------------------------------------------------------

struct Watched {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  host::PageWatch watch{[this] { return now; }};
  std::uint64_t last = 0;  // the last question asked
  // Advances the clock by one question's interval at a time for `span`, the page answering the
  // question it was asked when `answers`; gives whether it was taken as hung at the end.
  bool run(std::chrono::milliseconds span, bool answers) {
    for (auto t = 0ms; t < span; t += host::kAskEvery) {
      if (watch.hung()) return true;
      if (std::uint64_t q = watch.ask()) last = q;
      now += host::kAskEvery;
      if (answers) watch.answered(last);
    }
    return watch.hung();
  }
};

TEST(PageWatch, APageSilentForTheBoundIsHungAndOnlyThen) {
  struct Case {
    const char* name;
    std::chrono::milliseconds silent;
    bool hung;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a long task of its own (10 s)", 10s, false},
           {"just short of the bound", host::kUnansweredBound - host::kAskEvery, false},
           {"silent for the bound", host::kUnansweredBound + host::kAskEvery, true},
           {"stopped for a minute", 60s, true},
       }) {
    Watched w;
    w.watch.document_started();
    EXPECT_FALSE(w.run(30s, true)) << c.name << ": answering";
    EXPECT_EQ(w.run(c.silent, false), c.hung) << c.name;
    if (!c.hung) {
      EXPECT_FALSE(w.run(30s, true)) << c.name << ": answering again";
    }
  }
  static_assert(host::kUnansweredBound + host::kAskEvery <= std::chrono::seconds(20), "a hung page is ended within 20 s");
}

TEST(PageWatch, NothingIsWatchedWithoutADocumentAndANewOneStartsAfresh) {
  Watched w;
  EXPECT_EQ(w.watch.ask(), 0u) << "no document yet: its process may not even have started";
  EXPECT_FALSE(w.run(60s, false));
  w.watch.document_started();
  std::uint64_t q = w.watch.ask();
  EXPECT_NE(q, 0u);
  EXPECT_EQ(w.watch.ask(), 0u) << "one question at a time";
  w.now += 10s;
  w.watch.document_gone();  // its process ended; a reload follows
  w.now += 60s;
  EXPECT_FALSE(w.watch.hung());
  w.watch.document_started();
  w.watch.answered(q);  // the old document's answer is no answer of the new one's
  EXPECT_NE(w.watch.ask(), 0u);
  w.now += 5s;
  EXPECT_FALSE(w.watch.hung());
}

TEST(PageWatch, AnEnginesDialogHoldsThePageUntilItAnswersAQuestionAskedAfterItOpened) {
  // The answer to the question outstanding as the dialog opens comes before it (it was on its way)
  // or after it has gone: either way the page is held until it answers the next question.
  for (bool answer_in_flight : {true, false}) {
    const char* name = answer_in_flight ? "answer on its way as the dialog opened" : "question held by the dialog";
    Watched w;
    w.watch.document_started();
    std::uint64_t q = w.watch.ask();
    w.watch.engine_dialog();
    if (answer_in_flight) w.watch.answered(q);
    w.watch.engine_reports(false);  // the engine's report: the page does not take its events meanwhile
    EXPECT_FALSE(w.run(5min, false)) << name << ": the clerk keeps the dialog open";
    w.watch.answered(answer_in_flight ? w.last : q);  // the dialog has gone
    EXPECT_FALSE(w.watch.hung()) << name << ": the engine's report counts from the answer on";
    if (!answer_in_flight) {
      EXPECT_FALSE(w.run(host::kUnansweredBound - host::kAskEvery, true)) << name;
      w.watch.engine_reports(true);
    }
    // from then on silence counts again, the engine's and the page's
    EXPECT_TRUE(w.run(host::kUnansweredBound + 2 * host::kAskEvery, false)) << name;
  }

  Watched e;
  e.watch.document_started();
  std::uint64_t q = e.watch.ask();
  e.watch.engine_dialog();
  e.now += 10s;
  e.watch.answered(q);
  e.watch.engine_reports(false);
  e.now += 10s;
  EXPECT_FALSE(e.watch.hung()) << "the next question is not answered yet: the dialog still holds the page";
  std::uint64_t next = e.watch.ask();
  e.now += 10s;
  e.watch.answered(next);  // the dialog has gone; the engine has not yet said that the page answers
  e.now += host::kUnansweredBound - 1s;
  EXPECT_FALSE(e.watch.hung());
  e.now += 1s;
  EXPECT_TRUE(e.watch.hung()) << "the engine's silence after the dialog counts";
  e.watch.engine_reports(true);
  EXPECT_FALSE(e.watch.hung());
}

}  // namespace
