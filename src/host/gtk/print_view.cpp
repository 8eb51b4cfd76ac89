// The WebKit render of the page for a silent print, started on the UI thread. The page is printed
// to GTK's file printer as a PDF, one copy, portrait, scale 100 %, zero margins, backgrounds
// printed, no header or footer (WebKit prints none), on the printer's own default paper, since
// GTK's default page setup is the locale's sheet, not the receipt roll. GTK's printer lookup finds
// the file printer among its own at once, so it never waits on the print scheduler; the print
// service hands the document to the scheduler itself. The operation's first "failed" or its
// "finished" gives the outcome, sent once.
#include "host/gtk/print_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/linux/system_error.hpp"
#include "print/print_text.hpp"

namespace host {
namespace {

struct Pending {
  print::PrintChannel::Sender done;
  std::optional<std::string> failure;  // from "failed", reported with "finished"
};

std::string failure_text(const GError* error) {
  if (!error) return print::kPrintFailedText;
  std::string message = print::trim_unicode_space(error->message ? error->message : "");
  std::string code = std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code);
  return host::clerk_error(print::kEngineErrorPrefix, message.empty() ? code : message + " (" + code + ")");
}

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  try {
    auto* p = static_cast<Pending*>(data);
    if (!p->failure) p->failure = failure_text(error);
  } catch (...) {
  }
}

void on_finished(WebKitPrintOperation* op, gpointer data) {
  try {
    auto* p = static_cast<Pending*>(data);
    if (p->done) {
      p->done.send(p->failure ? print::PrintOutcome::failure(*p->failure) : print::PrintOutcome::success());
      p->done.reset();
    }
  } catch (...) {
  }
  // Our reference kept the operation alive while it ran; let go of it once the signal is over.
  g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer o) -> gboolean { g_object_unref(o); return G_SOURCE_REMOVE; },
                  op, nullptr);
}

void free_pending(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }

// GTK names its file printer in the user's language, with its own translation.
const char* file_printer_name() { return g_dgettext("gtk30", "Print to File"); }

class WebKitPrintEngine final : public print::PrintEngine {
 public:
  explicit WebKitPrintEngine(const Application& app) : app_(app) {}

  std::optional<std::string> start(const AppWindow& window, const print::RenderJob& job,
                                   print::PrintChannel::Sender done) override {
    WebKitWebView* view = app_.web_view_for(window);
    if (!view) return std::nullopt;  // the calling document has gone: `done` drops with us

    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(job.pdf_path.c_str(), nullptr, &error);
    if (!uri) {
      std::string text = host::clerk_error(print::kEngineErrorPrefix, error ? error->message : job.pdf_path);
      g_clear_error(&error);
      return text;
    }

    webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(view), TRUE);

    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, file_printer_name());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    g_free(uri);
    gtk_print_settings_set_n_copies(settings, 1);  // the scheduler makes the copies
    gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_print_settings_set_scale(settings, 100.0);
    gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);

    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    if (job.paper) {
      GtkPaperSize* paper = gtk_paper_size_new_custom(job.paper->name.c_str(), job.paper->name.c_str(),
                                                      job.paper->width_mm, job.paper->height_mm, GTK_UNIT_MM);
      gtk_page_setup_set_paper_size(setup, paper);
      gtk_print_settings_set_paper_size(settings, paper);
      gtk_paper_size_free(paper);
    }
    // After the paper: setting a paper size resets the margins to the paper's defaults.
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);

    WebKitPrintOperation* op = webkit_print_operation_new(view);
    if (!op) {
      g_object_unref(settings);
      g_object_unref(setup);
      return std::string(print::kEngineErrorPrefix) + "تعذر بدء الطباعة";
    }
    webkit_print_operation_set_print_settings(op, settings);
    webkit_print_operation_set_page_setup(op, setup);
    g_object_unref(settings);
    g_object_unref(setup);

    auto* pending = new Pending{std::move(done), std::nullopt};
    g_signal_connect(op, "failed", G_CALLBACK(on_failed), pending);
    // The pending state goes with the operation: finalised without "finished", it drops the sender.
    g_signal_connect_data(op, "finished", G_CALLBACK(on_finished), pending, free_pending, GConnectFlags(0));
    webkit_print_operation_print(op);
    return std::nullopt;
  }

 private:
  const Application& app_;
};

}  // namespace

std::shared_ptr<print::PrintEngine> make_webkit_print_engine(const Application& app) {
  return std::make_shared<WebKitPrintEngine>(app);
}

}  // namespace host
