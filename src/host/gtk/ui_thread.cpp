// Posted work runs from one source of the main loop that is ready while anything is queued. The
// source may be dispatched again while one of its closures runs a main loop of its own (GTK waits
// in nested loops, for instance while it looks up printers): the nested loop then goes on running
// the closures posted after it, so a closure that waits never holds the replies and events queued
// behind it. Each dispatch runs the closures queued when it began; those posted meanwhile wait for
// the next turn of the loop, so input and drawing get their turn between batches.
#include "host/gtk/ui_thread.hpp"

#include <glib.h>

#include <cstdio>
#include <deque>
#include <mutex>

namespace host {
namespace {

struct UiQueue {
  std::mutex mu;
  std::deque<std::function<void()>> items;

  bool has_work() {
    std::lock_guard lock(mu);
    return !items.empty();
  }
};

UiQueue& queue() {
  static auto* q = new UiQueue;  // never destroyed: worker threads may still post at exit
  return *q;
}

gboolean prepare(GSource*, gint* timeout) {
  *timeout = -1;
  return queue().has_work();
}

gboolean check(GSource*) { return queue().has_work(); }

void run_one(std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error in UI-thread task: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "error in UI-thread task\n");
  }
}

gboolean dispatch(GSource*, GSourceFunc, gpointer) {
  UiQueue& q = queue();
  std::size_t batch;
  {
    std::lock_guard lock(q.mu);
    batch = q.items.size();
  }
  while (batch-- > 0) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q.mu);
      if (q.items.empty()) break;  // a nested dispatch ran them
      fn = std::move(q.items.front());
      q.items.pop_front();
    }
    run_one(fn);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

void attach_source() {
  GSource* source = g_source_new(&kFuncs, sizeof(GSource));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_can_recurse(source, TRUE);
  g_source_set_name(source, "posted UI work");
  g_source_attach(source, nullptr);  // the main context keeps it for the life of the process
  g_source_unref(source);
}

}  // namespace

void run_on_ui_thread(std::function<void()> fn) {
  static std::once_flag attached;
  std::call_once(attached, attach_source);
  UiQueue& q = queue();
  bool was_empty;
  {
    std::lock_guard lock(q.mu);
    was_empty = q.items.empty();
    q.items.push_back(std::move(fn));
  }
  // The loop may be asleep in its poll since it last found the queue empty.
  if (was_empty) g_main_context_wakeup(nullptr);
}

}  // namespace host
