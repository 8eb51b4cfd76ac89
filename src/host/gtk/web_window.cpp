// Window "main" and its web view: settings, the navigation lock that keeps every other page away
// from the bridge, and the persistent profile behind it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "host/gtk/application_impl.hpp"
#include "host/core/asset_origin.hpp"

namespace host {
namespace {

// Returning TRUE after ignore tells WebKit the decision is made, while FALSE leaves WebKit's
// default handling, as for responses. New-window actions are always refused, and a navigation
// proceeds only when is_asset_origin_uri accepts its URI.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  try {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitURIRequest* req = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
      const char* uri = webkit_uri_request_get_uri(req);
      // Dropped files, links and scripts must never replace our page with another origin.
      if (!uri || !is_asset_origin_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
  } catch (...) {
    // A failure while deciding refuses the navigation instead of letting it through.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  // Only the commit matters, since the view's URI is then the new document's. A view with no URI
  // is reported as an empty string.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& app = *static_cast<Application::Impl*>(user_data);
  const char* uri = webkit_web_view_get_uri(view);
  app.bridge->document_committed(uri ? uri : "");  // a new document registers its own listeners
}

// Returning null refuses every new web view, so window.open and links that target a new window
// open nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Each PNG gets its own loader, so one that fails to decode is skipped without costing the others.
// The pixbuf belongs to its loader, hence the extra reference taken before the loader is released.
// g_list_free_full then drops those references once GTK holds its own.
void set_icons(GtkWindow* window, const std::vector<std::vector<uint8_t>>& pngs) {
  GList* list = nullptr;
  for (const auto& png : pngs) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(pb));
    } else {
      // A loader is closed even after a failed write, before it is released.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  // Without an icon the window still opens.
  if (list) gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

#ifdef MERVOLANT_AUTOMATION
// The automation session drives the one existing view instead of a new one.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer user_data) {
  return static_cast<Application::Impl*>(user_data)->view;
}
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Mervolant");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), user_data);
}
#endif

}  // namespace

// The settings and the user content manager are built before the view, since it takes both when it
// is constructed. The window comes next and all handlers are connected before load_page, so the
// first document's commit reaches the bridge and the watch. A failure throws WindowSetupError; a
// failed window leaves app.view set and app.window unset.
void create_main_window(Application::Impl& app) {
  const WindowSettings& ws = app.config.window;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_default_charset(settings, "utf-8");
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, ws.developer_tools ? TRUE : FALSE);
  // Software rendering: the terminal must draw on any display, Xvfb included.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The host bridge goes into the manager before the view exists, so its scripts and handlers are
  // there for the first document.
  install_host_bridge(app, ucm);

  // It stays false in builds without automation, so the view is never marked as controlled.
  bool automation = false;
#ifdef MERVOLANT_AUTOMATION
  automation = true;
  webkit_web_context_set_automation_allowed(app.context, TRUE);
  g_signal_connect(app.context, "automation-started", G_CALLBACK(on_automation_started), &app);
#endif

  // g_object_new sets "web-context" and "is-controlled-by-automation", which can only be given at
  // construction. The view keeps its own references to the settings and manager, so ours are
  // dropped next.
  GObject* obj = static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "settings", settings,
                                                    "user-content-manager", ucm, "is-controlled-by-automation",
                                                    automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  if (!obj || !WEBKIT_IS_WEB_VIEW(obj)) throw WindowSetupError("the web view could not be created");
  app.view = WEBKIT_WEB_VIEW(obj);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) throw WindowSetupError("the window could not be created");
  app.window = window;
  gtk_window_set_title(GTK_WINDOW(window), ws.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), ws.width, ws.height);
  gtk_window_set_resizable(GTK_WINDOW(window), ws.resizable);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
  set_icons(GTK_WINDOW(window), app.config.icon_pngs);

  g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), &app);
  g_signal_connect(app.view, "create", G_CALLBACK(on_create), &app);
  watch_web_process(app);
  // Closing the window quits the GTK main loop.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(app.view));
  gtk_widget_show_all(window);
  if (ws.focus) {
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(app.view));
  }
  // After a supervised restart the page is told, as after the end of its web process.
  std::string start = std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/" + ws.page;
  // When app.restarted is set, the restart page is loaded instead of the configured page.
  load_page(app, app.restarted ? std::string(kRestartedPageUri) : start);
}

}  // namespace host
