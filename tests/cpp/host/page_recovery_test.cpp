/*
 * Tests the policy that decides, each time the page's web process or the terminal's window process
 * ends, whether to load the page again or give up. A Clocked fixture gives the policy a clock the
 * test moves, so ends can be spaced out in whole seconds. Each end goes to web_process_ended or
 * window_process_ended, and the test checks the action, uri and log of the step that comes back.
 * Ends of either process count together toward a give-up at the third end within two minutes, and
 * once the policy has given up it stays that way.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "host/core/asset_origin.hpp"
#include "host/core/page_recovery.hpp"

namespace {

using host::PageRecovery;
using host::RecoveryStep;
using host::WebProcessEnd;
using std::chrono::seconds;
using Action = RecoveryStep::Action;

// The policy on a clock that the test moves.
struct Clocked {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The lambda captures this, so a Clocked must be used where it was built: a copy would still
  // read the original's clock.
  PageRecovery recovery{[this] { return now; }};

  // The clock moves before the end is reported, so `wait` is the time since the previous end, or
  // since the start for the first.
  Action end_after(seconds wait, WebProcessEnd why = WebProcessEnd::Crashed) {
    now += wait;
    return recovery.web_process_ended(why).action;
  }
};

TEST(PageRecovery, EndsSpacedOutAreAlwaysReloaded) {
  Clocked c;
  // two ends within any two minutes, for an hour
  for (int i = 0; i < 60; ++i) EXPECT_EQ(c.end_after(seconds(61)), Action::Reload) << i;
  EXPECT_FALSE(c.recovery.gave_up());
}

TEST(PageRecovery, GivesUpAtTheThirdEndWithinTwoMinutes) {
  struct Case {
    const char* name;
    std::vector<int> gaps;  // seconds before each end
    Action last;
  };
  // Tracing the cases: ends at 0, 60 and 120 put the first exactly two minutes old, which no
  // longer counts. In the last case, the ends at 0 and 0 have left the window by 300, so 300, 301
  // and 302 make a fresh three.
  for (const Case& k : std::initializer_list<Case>{
           {"three at once", {0, 0, 0}, Action::GiveUp},
           {"the third just inside", {0, 60, 59}, Action::GiveUp},
           {"the third at two minutes", {0, 60, 60}, Action::Reload},
           {"an old end has left the window", {0, 100, 30}, Action::Reload},
           {"after a quiet spell, three in a row again", {0, 0, 300, 1, 1}, Action::GiveUp},
       }) {
    Clocked c;
    Action last = Action::Reload;
    for (std::size_t i = 0; i < k.gaps.size(); ++i) {
      last = c.end_after(seconds(k.gaps[i]));
      // Only the ends before the last must reload; the last is checked against the case.
      if (i + 1 < k.gaps.size()) {
        EXPECT_EQ(last, Action::Reload) << k.name << ", end " << i + 1;
      }
    }
    EXPECT_EQ(last, k.last) << k.name;
  }
}

TEST(PageRecovery, EveryReasonCountsAndTheGiveUpIsFinal) {
  Clocked c;
  // The three ends come within two seconds, with a different reason each, so the give-up shows
  // that no reason is left out of the count.
  EXPECT_EQ(c.end_after(seconds(0), WebProcessEnd::MemoryLimit), Action::Reload);
  EXPECT_EQ(c.end_after(seconds(1), WebProcessEnd::Requested), Action::Reload);
  EXPECT_EQ(c.end_after(seconds(1), WebProcessEnd::Crashed), Action::GiveUp);
  EXPECT_TRUE(c.recovery.gave_up());
  // a later end (the dialog is showing) never reloads
  EXPECT_EQ(c.end_after(seconds(3600)), Action::GiveUp);
}

TEST(PageRecovery, AReloadLoadsTheStartPageMarkedAsARestart) {
  Clocked c;
  RecoveryStep step = c.recovery.web_process_ended(WebProcessEnd::MemoryLimit);
  // A reload goes to the start page with a restart marker, and that uri must stay within the asset
  // origin.
  EXPECT_EQ(step.uri, std::string(host::kStartPageUri) + "?restarted=1");
  EXPECT_TRUE(host::is_asset_origin_uri(step.uri));
  EXPECT_NE(step.log.find("memory limit"), std::string::npos) << step.log;
  c.recovery.web_process_ended(WebProcessEnd::Crashed);
  RecoveryStep last = c.recovery.web_process_ended(WebProcessEnd::Crashed);
  // A give-up step carries no uri to load.
  EXPECT_TRUE(last.uri.empty());
  EXPECT_NE(last.log.find("stopped reloading"), std::string::npos) << last.log;
}

}  // namespace

namespace {

TEST(PageRecovery, EndsOfTheWindowProcessCountWithThoseOfThePage) {
  struct Case {
    const char* name;
    std::vector<char> ends;  // 'p': the page's web process, 'w': the window's process; a minute apart
    Action last;
  };
  for (const Case& k : std::initializer_list<Case>{
           {"three of the window process", {'w', 'w', 'w'}, Action::GiveUp},
           {"two of the page, then the window process", {'p', 'p', 'w'}, Action::GiveUp},
           {"the window process, then two of the page", {'w', 'p', 'p'}, Action::GiveUp},
           {"two of the window process", {'w', 'w'}, Action::Reload},
       }) {
    Clocked c;
    Action last = Action::Reload;
    for (char e : k.ends) {
      // At 50 s apart, any three ends span 100 s, inside the two-minute window.
      c.now += seconds(50);
      last = e == 'w' ? c.recovery.window_process_ended(SIGTRAP).action : c.recovery.web_process_ended(WebProcessEnd::Crashed).action;
    }
    EXPECT_EQ(last, k.last) << k.name;
  }
}

TEST(PageRecovery, AWindowProcessStartedAgainLoadsThePageMarkedAsARestart) {
  Clocked c;
  RecoveryStep step = c.recovery.window_process_ended(SIGTRAP);
  EXPECT_EQ(step.action, Action::Reload);
  EXPECT_EQ(step.uri, host::kRestartedPageUri);
  // The log gives both the number and the name of the signal.
  EXPECT_EQ(step.log, "the terminal's window process was ended by signal 5 (SIGTRAP); starting it again");
  EXPECT_NE(c.recovery.web_process_ended(WebProcessEnd::Unanswered).log.find("stopped answering"), std::string::npos);
  // This is the third end at the same instant, so the window process is not started again.
  EXPECT_NE(c.recovery.window_process_ended(SIGKILL).log.find("not starting it again"), std::string::npos);
}

}  // namespace
