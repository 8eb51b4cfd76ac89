// A bare window of the web engine the terminal runs on, for benchmarks: one GTK window, one web
// view with the terminal's web settings (JavaScript on, UTF-8, no windows opened by scripts,
// hardware acceleration never), a persistent profile under $XDG_DATA_HOME/bare-engine and
// $XDG_CACHE_HOME/bare-engine, and a page served from a folder under a custom scheme registered
// as the terminal registers its own (CORS-enabled, host "localhost"). Nothing else: no bridge,
// no services. WebDriver automation is always allowed, as in the terminal's automation build:
// start it with WEBKIT_INSPECTOR_SERVER=127.0.0.1:PORT and point WebKitWebDriver at that port.
//
//   bare-engine --root DIR [--page index.html] [--title TEXT] [--size 1366x850]
//
// The page is bench://localhost/<page>; a request outside DIR is answered with an error.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kScheme = "bench";

struct Options {
  std::string root;
  std::string page = "index.html";
  std::string title = "bare engine";
  int width = 1366;
  int height = 850;
};

// Lives in a static in main for the whole run, so its address can be handed to the scheme handler
// and the automation signals as user data. view is set before gtk_main starts, so the callbacks
// can use it.
struct Engine {
  Options options;
  WebKitWebView* view = nullptr;
};

// Matches the end of the path against the table and returns the first type that fits. The match is
// case-sensitive: "/app/main.js" gives text/javascript, while "/INDEX.HTML" and "/data.bin" fall
// through to application/octet-stream.
const char* content_type_of(const std::string& path) {
  struct Kind {
    const char* ext;
    const char* type;
  };
  static const Kind kinds[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".woff2", "font/woff2"},              {".woff", "font/woff"},
  };
  for (const auto& k : kinds) {
    size_t n = std::strlen(k.ext);
    if (path.size() >= n && path.compare(path.size() - n, n, k.ext) == 0) return k.type;
  }
  return "application/octet-stream";
}

// Answers the request with a GError of code 1 in the "bare-engine" domain. The request then counts
// as answered, so callers return straight after.
void finish_error(WebKitURISchemeRequest* request, const char* why) {
  GError* err = g_error_new_literal(g_quark_from_static_string("bare-engine"), 1, why);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Maps the request's path to a file below the root and answers with its whole contents read into
// memory. Example: with root "/srv/page" and page "index.html", the path "/" becomes "/index.html"
// and then "/srv/page/index.html".
void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* engine = static_cast<const Engine*>(user_data);
  try {
    const char* p = webkit_uri_scheme_request_get_path(request);
    // A missing or empty path is treated as "/", which then gets the start page.
    std::string rel = p && *p ? p : "/";
    if (rel == "/") rel += engine->options.page;
    // Only files below the root: no parent steps, no backslashes.
    if (rel.find("..") != std::string::npos || rel.find('\\') != std::string::npos) {
      finish_error(request, "outside the page folder");
      return;
    }
    // parse strips trailing slashes from the root, so a rel that begins with '/' joins to it with
    // a single separator.
    std::string file = engine->options.root + rel;
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file.c_str(), &bytes, &size, nullptr)) {
      finish_error(request, "no such file");
      return;
    }
    // The stream takes over the file's bytes and frees them with g_free. The response is given the
    // file's size, so its length is known up front.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type_of(rel));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  } catch (...) {
    finish_error(request, "the request could not be answered");
  }
}

// Hands back the one existing view instead of making a new one, so a WebDriver session drives the
// window that is already on screen.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer user_data) {
  return static_cast<Engine*>(user_data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-engine");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), user_data);
}

// Reads flags as pairs. A flag without a value, an unknown flag, or a bad size makes it return
// false. "--size 800x600" sets 800 by 600, and "--size 0x5" is refused. "/srv/page//" becomes
// "/srv/page", while "/" stays as it is.
bool parse(int argc, char** argv, Options& out) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--root") {
      out.root = v;
    } else if (a == "--page") {
      out.page = v;
    } else if (a == "--title") {
      out.title = v;
    } else if (a == "--size") {
      if (std::sscanf(v.c_str(), "%dx%d", &out.width, &out.height) != 2 || out.width < 1 || out.height < 1) return false;
    } else {
      return false;
    }
  }
  while (out.root.size() > 1 && out.root.back() == '/') out.root.pop_back();
  return !out.root.empty();
}

}  // namespace

int main(int argc, char** argv) {
  // Static, so the pointer passed to the callbacks stays valid for as long as gtk_main runs.
  static Engine engine;
  if (!parse(argc, argv, engine.options)) {
    std::fprintf(stderr, "usage: bare-engine --root DIR [--page index.html] [--title TEXT] [--size WxH]\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bare-engine: cannot open the display\n");
    return 1;
  }
  std::string data = std::string(g_get_user_data_dir()) + "/bare-engine";
  std::string cache = std::string(g_get_user_cache_dir()) + "/bare-engine";
  // The profile folders are made, owner-only, before the data manager is given them.
  g_mkdir_with_parents(data.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Registered on the context before any view exists. No destroy function is passed, because
  // engine outlives the context.
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, &engine, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              kScheme);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &engine);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_default_charset(settings, "utf-8");
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The context, settings, content manager and automation flag are all given when the view is
  // constructed.
  GObject* obj = static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                                    "user-content-manager", ucm, "is-controlled-by-automation", TRUE,
                                                    nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  engine.view = WEBKIT_WEB_VIEW(obj);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), engine.options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), engine.options.width, engine.options.height);
  // Closing the window ends gtk_main, and main then returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(engine.view));
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  // Focus goes to the view, so keys reach the page without a click first.
  gtk_widget_grab_focus(GTK_WIDGET(engine.view));
  std::string start = std::string(kScheme) + "://localhost/" + engine.options.page;
  webkit_web_view_load_uri(engine.view, start.c_str());
  gtk_main();
  return 0;
}
