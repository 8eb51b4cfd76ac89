// The end of the page's web process, handed to the recovery policy: the page is loaded again in a
// new web process, or, when the policy gives up, the window goes, the instance lock is let go (a
// start that the clerk makes now opens a working terminal rather than pointing at this one), the
// clerk reads that the terminal must be started again, and the program ends with the policy's code.
#include <cstdio>

#include "host/gtk/application_impl.hpp"
#include "host/gtk/native_message.hpp"

namespace host {
namespace {

WebProcessEnd end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return WebProcessEnd::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return WebProcessEnd::MemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return WebProcessEnd::Requested;
  }
  return WebProcessEnd::Crashed;
}

struct Reload {
  WebKitWebView* view;  // a reference of our own
  std::string uri;
};

gboolean reload_page(gpointer data) {
  auto* job = static_cast<Reload*>(data);
  try {
    if (!gtk_widget_in_destruction(GTK_WIDGET(job->view))) webkit_web_view_load_uri(job->view, job->uri.c_str());
  } catch (...) {
  }
  g_object_unref(job->view);
  delete job;
  return G_SOURCE_REMOVE;
}

gboolean give_up(gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  if (!app.window) return G_SOURCE_REMOVE;  // closed meanwhile: the program is ending anyway
  try {
    gtk_widget_hide(app.window);
    release_instance_lock(app.lock);
    show_native_message(kGaveUpText, MessageKind::Error);
  } catch (...) {
  }
  app.exit_code = kGaveUpExitCode;
  GtkWidget* window = app.window;
  app.window = nullptr;  // a close asked for meanwhile finds no window
  gtk_widget_destroy(window);  // ends the main loop
  return G_SOURCE_REMOVE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& app = *static_cast<Application::Impl*>(data);
  try {
    bool had_given_up = app.recovery.gave_up();
    app.bridge->document_gone();
    RecoveryStep step = app.recovery.web_process_ended(end_of(reason));
    std::fprintf(stderr, "%s\n", step.log.c_str());
    std::fflush(stderr);
    // Both run from the main loop, outside the engine's signal.
    if (step.action == RecoveryStep::Action::Reload) {
      g_idle_add(reload_page, new Reload{WEBKIT_WEB_VIEW(g_object_ref(view)), step.uri});
    } else if (!had_given_up) {
      g_idle_add(give_up, &app);
    }
  } catch (...) {
  }
}

}  // namespace

void watch_web_process(Application::Impl& app) {
  g_signal_connect(app.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);
}

}  // namespace host
