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
  bool scheduled = false;
};

UiQueue& queue() {
  static auto* q = new UiQueue;  // never destroyed: worker threads may still post at exit
  return *q;
}

gboolean drain(gpointer) {
  UiQueue& q = queue();
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q.mu);
      if (q.items.empty()) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(q.items.front());
      q.items.pop_front();
    }
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error in UI-thread task: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "error in UI-thread task\n");
    }
  }
}

}  // namespace

void run_on_ui_thread(std::function<void()> fn) {
  UiQueue& q = queue();
  std::lock_guard lock(q.mu);
  q.items.push_back(std::move(fn));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

}  // namespace host
