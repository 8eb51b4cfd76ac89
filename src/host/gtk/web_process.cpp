// The page's web process. Its end is handed to the recovery policy: the page is loaded again in a
// new web process, or, when the policy gives up, the terminal ends with the give-up message and
// the policy's code. A supervisor that started this process hears of every end, which counts
// toward its own decisions. While a document shows, the page is watched (page_watch.hpp): one
// that has stopped answering has its web process ended, and the recovery loads it again.
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "host/gtk/application_impl.hpp"

namespace host {
namespace {

WebProcessEnd end_of(WebKitWebProcessTerminationReason reason, bool unanswered) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return WebProcessEnd::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return WebProcessEnd::MemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return unanswered ? WebProcessEnd::Unanswered : WebProcessEnd::Requested;
  }
  return WebProcessEnd::Crashed;
}

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

struct Reload {
  Application::Impl* app;
  std::string uri;
};

gboolean reload_page(gpointer data) {
  auto* job = static_cast<Reload*>(data);
  try {
    Application::Impl& app = *job->app;
    if (app.view && app.window && !gtk_widget_in_destruction(GTK_WIDGET(app.view))) load_page(app, job->uri);
  } catch (...) {
  }
  delete job;
  return G_SOURCE_REMOVE;
}

gboolean give_up(gpointer data) {
  try {
    end_with_message(*static_cast<Application::Impl*>(data), kGaveUpText, kGaveUpExitCode);
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  try {
    bool had_given_up = app.recovery.gave_up();
    bool unanswered = std::exchange(app.ending_unanswered, false);
    app.watch.document_gone();
    app.bridge->document_gone();
    app.link.page_ended();
    RecoveryStep step = app.recovery.web_process_ended(end_of(reason, unanswered));
    log_line(step.log);
    // Both run from the main loop, outside the engine's signal.
    if (step.action == RecoveryStep::Action::Reload) {
      g_idle_add(reload_page, new Reload{&app, step.uri});
    } else if (!had_given_up) {
      g_idle_add(give_up, &app);
    }
  } catch (...) {
  }
}

// ---- whether the page answers ------------------------------------------------------------------

struct Question {
  Application::Impl* app;
  std::uint64_t number;
};

void on_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* q = static_cast<Question*>(data);
  try {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
      g_object_unref(value);
    // An error is an answer too: the page's main thread ran the question, or its document went.
    g_clear_error(&error);
    q->app->watch.answered(q->number);
  } catch (...) {
  }
  delete q;
}

gboolean watch_page(gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  try {
    if (!app.view || !app.window) return G_SOURCE_REMOVE;
    if (app.ending_unanswered) return G_SOURCE_CONTINUE;
    if (app.watch.hung()) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(app.watch.silent_for()).count();
      log_line("the page has not answered for " + std::to_string(seconds) + " s; ending its web process");
      app.ending_unanswered = true;
      webkit_web_view_terminate_web_process(app.view);
    } else if (std::uint64_t number = app.watch.ask()) {
      webkit_web_view_evaluate_javascript(app.view, "0", -1, nullptr, nullptr, nullptr, on_answer,
                                          new Question{&app, number});
    }
  } catch (...) {
  }
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Application::Impl*>(data)->watch.document_started();
}

void on_responsive_changed(GObject* view, GParamSpec*, gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  try {
    bool responsive = webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view));
    if (!responsive) log_line("the engine reports that the page's web process does not answer");
    app.watch.engine_reports(responsive);
  } catch (...) {
  }
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
  static_cast<Application::Impl*>(data)->watch.engine_dialog();
  return FALSE;  // the engine's own print dialog follows
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
  static_cast<Application::Impl*>(data)->watch.engine_dialog();
  return FALSE;  // the engine's own dialog follows
}

}  // namespace

void watch_web_process(Application::Impl& app) {
  g_signal_connect(app.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);
  g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), &app);
  g_signal_connect(app.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), &app);
  g_signal_connect(app.view, "print", G_CALLBACK(on_print), &app);
  g_signal_connect(app.view, "script-dialog", G_CALLBACK(on_script_dialog), &app);
  g_timeout_add(static_cast<guint>(kAskEvery.count()), watch_page, &app);
}

}  // namespace host
