/*
 * Shows the program's own messages in a modal GTK dialog and writes each to standard error first,
 * so the text remains where no dialog appears. show_message_alone opens the display itself for
 * processes that have not done so yet.
 */
#include "host/gtk/native_message.hpp"

#include <gtk/gtk.h>

#include <cstdio>

namespace host {

void show_native_message(const std::string& text, MessageKind kind) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                             kind == MessageKind::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Mervolant");
  gtk_widget_set_direction(dialog, GTK_TEXT_DIR_RTL);
  // Blocks in the dialog's own loop until the clerk answers or closes it.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

bool show_message_alone(const std::string& text, MessageKind kind) {
  // No arguments reach GTK: the terminal reads no command line.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return false;
  }
  show_native_message(text, kind);
  return true;
}

}  // namespace host
