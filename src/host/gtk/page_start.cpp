// The page's start under a bound (page_start.hpp): every load of the page that the host makes
// (the first, and each after its web process ended) is a start the page must report; one that it
// does not report within the bound, or one that could not open the device's storage, ends the
// terminal with its message and exit code. A storage process that ends before the start is
// reported has the page loaded again.
#include <unistd.h>

#include <cstdio>

#include "host/linux/helper_processes.hpp"
#include "host/core/page_start.hpp"
#include "host/gtk/application_impl.hpp"
#include "host/gtk/ui_thread.hpp"

namespace host {
namespace {

void stop_start_watch(Application::Impl& app) {
  if (app.start_watch) g_source_remove(app.start_watch);
  app.start_watch = 0;
}

void end_start(Application::Impl& app, const char* log, StartFailure what) {
  if (app.start_bound) g_source_remove(app.start_bound);
  app.start_bound = 0;
  stop_start_watch(app);
  std::fprintf(stderr, "%s\n", log);
  std::fflush(stderr);
  end_with_message(app, start_failed_text(what, free_bytes_of(app.data_dir)), kStartFailedExitCode);
}

gboolean start_bound_passed(gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  app.start_bound = 0;
  try {
    if (!app.page_started) end_start(app, kStartNotReportedLog, StartFailure::NotReported);
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

// Whether a storage process seen in this start has ended; if so the page is loaded again, or,
// once it has been kStartReloads times, the start ends.
bool storage_lost(Application::Impl& app) {
  if (!app.start_storage.lost(living_children(::getpid(), kNetworkProcessProgram))) return false;
  if (app.start_reloads >= kStartReloads) {
    end_start(app, kStorageKeptEndingLog, StartFailure::StorageLost);
    return true;
  }
  ++app.start_reloads;
  std::fprintf(stderr, "%s\n", kStorageLostLog);
  std::fflush(stderr);
  app.page_started = false;
  app.start_storage.reset();
  webkit_web_view_load_uri(app.view, app.start_uri.c_str());
  return true;
}

gboolean start_watch_tick(gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  try {
    if (!app.view) {
      app.start_watch = 0;
      return G_SOURCE_REMOVE;
    }
    // once the start is reported, its handler has the last look
    if (!app.page_started) storage_lost(app);
  } catch (...) {
  }
  return app.start_watch ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

void load_page(Application::Impl& app, const std::string& uri) {
  app.page_started = false;
  if (app.start_bound) g_source_remove(app.start_bound);
  app.start_bound = g_timeout_add_seconds(static_cast<guint>(kStartBound.count()), start_bound_passed, &app);
  app.start_uri = uri;
  app.start_reloads = 0;
  app.start_storage.reset();
  stop_start_watch(app);
  app.start_watch = g_timeout_add(static_cast<guint>(kStartWatchEvery.count()), start_watch_tick, &app);
  webkit_web_view_load_uri(app.view, uri.c_str());
}

void Application::page_started() {
  impl_->page_started = true;
  run_on_ui_thread([this] {
    if (!impl_->page_started) return;
    // a storage process that ended just before the report: the start is made again
    if (impl_->start_watch && storage_lost(*impl_)) return;
    stop_start_watch(*impl_);
    if (impl_->start_bound) {
      g_source_remove(impl_->start_bound);
      impl_->start_bound = 0;
    }
  });
}

bool Application::storage_unavailable() {
  if (impl_->page_started) return false;
  run_on_ui_thread([this] {
    if (impl_->page_started) return;
    // the stores did not open because their process ended: the start is made again
    if (impl_->start_watch && storage_lost(*impl_)) return;
    end_start(*impl_, kStorageUnavailableLog, StartFailure::StorageNotOpened);
  });
  return true;
}

}  // namespace host
