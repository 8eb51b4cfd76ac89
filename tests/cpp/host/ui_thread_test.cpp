// Posting to the UI thread, on GLib's main loop as the GTK glue runs it: closures posted from any
// thread run once each and in order; one that waits in a main loop of its own does not hold those
// posted after it; and a flood of posts leaves the loop's other sources their turn.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/gtk/ui_thread.hpp"

namespace {

// Runs the main loop until `loop` is quit, or for `limit_ms` at most (a test that fails ends
// instead of hanging).
void run_loop(GMainLoop* loop, guint limit_ms = 5000) {
  guint guard = g_timeout_add(limit_ms, +[](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  if (GSource* s = g_main_context_find_source_by_id(nullptr, guard)) g_source_destroy(s);
}

TEST(UiThread, ClosuresFromManyThreadsRunOnceEachInTheirOrder) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::vector<int>> seen(kThreads);  // touched on the loop's thread only
  int total = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        host::run_on_ui_thread([&, t, i] {
          seen[t].push_back(i);
          if (++total == kThreads * kEach) g_main_loop_quit(loop);
        });
    });
  run_loop(loop);
  for (auto& p : posters) p.join();
  ASSERT_EQ(total, kThreads * kEach);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << t;
  }
  g_main_loop_unref(loop);
}

TEST(UiThread, AClosureWaitingInANestedLoopDoesNotHoldThosePostedAfterIt) {
  // As GTK does while it looks up printers: the first closure waits in a loop of its own until
  // the answer that a later post carries has arrived.
  GMainLoop* outer = g_main_loop_new(nullptr, FALSE);
  GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
  bool waiting = false, answered_inside = false;
  host::run_on_ui_thread([&] {
    waiting = true;
    std::thread([&] {
      host::run_on_ui_thread([&] {
        answered_inside = waiting;
        g_main_loop_quit(nested);
        g_main_loop_quit(outer);
      });
    }).detach();
    run_loop(nested, 2000);
    waiting = false;
  });
  run_loop(outer);
  EXPECT_TRUE(answered_inside) << "the later closure waited for the earlier one to return";
  g_main_loop_unref(nested);
  g_main_loop_unref(outer);
}

TEST(UiThread, AFloodOfPostsLeavesTheLoopsOtherSourcesTheirTurn) {
  // A closure that posts itself again without end, as a scale flooding the page would; a timer
  // of the same priority must still fire while it goes on.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  constexpr int kCap = 1000000;
  int posts = 0;
  bool timer_fired = false;
  std::function<void()> again = [&] {
    if (timer_fired || ++posts >= kCap) return g_main_loop_quit(loop);
    host::run_on_ui_thread(again);
  };
  struct Timer {
    bool* fired;
  } timer{&timer_fired};
  g_timeout_add(5, +[](gpointer t) -> gboolean {
    *static_cast<Timer*>(t)->fired = true;
    return G_SOURCE_REMOVE;
  }, &timer);
  host::run_on_ui_thread(again);
  run_loop(loop, 20000);
  EXPECT_TRUE(timer_fired);
  EXPECT_LT(posts, kCap) << "the posts ran to their end before the timer had its turn";
  g_main_loop_unref(loop);
}

}  // namespace
