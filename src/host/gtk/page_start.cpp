// The page's start under a bound (page_start.hpp): every load of the page that the host makes
// (the first, and each after its web process ended) is a start the page must report; one that it
// does not report within the bound, or one that could not open the device's storage, ends the
// terminal with its message and exit code.
#include <cstdio>

#include "host/core/page_start.hpp"
#include "host/gtk/application_impl.hpp"
#include "host/gtk/ui_thread.hpp"

namespace host {
namespace {

void end_start(Application::Impl& app, const char* log) {
  if (app.start_bound) g_source_remove(app.start_bound);
  app.start_bound = 0;
  std::fprintf(stderr, "%s\n", log);
  std::fflush(stderr);
  end_with_message(app, kStartFailedText, kStartFailedExitCode);
}

gboolean start_bound_passed(gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  app.start_bound = 0;
  try {
    if (!app.page_started) end_start(app, kStartNotReportedLog);
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void load_page(Application::Impl& app, const std::string& uri) {
  app.page_started = false;
  if (app.start_bound) g_source_remove(app.start_bound);
  app.start_bound = g_timeout_add_seconds(static_cast<guint>(kStartBound.count()), start_bound_passed, &app);
  webkit_web_view_load_uri(app.view, uri.c_str());
}

void Application::page_started() {
  impl_->page_started = true;
  run_on_ui_thread([this] {
    if (impl_->page_started && impl_->start_bound) {
      g_source_remove(impl_->start_bound);
      impl_->start_bound = 0;
    }
  });
}

bool Application::storage_unavailable() {
  if (impl_->page_started) return false;
  run_on_ui_thread([this] {
    if (!impl_->page_started) end_start(*impl_, kStorageUnavailableLog);
  });
  return true;
}

}  // namespace host
