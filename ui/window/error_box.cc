// SPDX-License-Identifier: MIT
#include "ui/window/error_box.h"

#include "ui/test_trace.h"
#include "ui/window/wrapping.h"

namespace quirelle::ui {
namespace {

// In characters: some 600 pixels of Japanese text.
constexpr int kLineChars = 40;

}  // namespace

GtkWidget* ShowErrorBox(GtkWindow* parent, const std::string& message) {
  TestTrace("error-box", message);
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Quirelle");
  // A path or an address has no spaces to wrap at: see wrapping.h.
  WrapMessageAnywhere(GTK_MESSAGE_DIALOG(box), kLineChars);
  // The box owns itself: GTK keeps a toplevel until it is destroyed, which
  // its answer does.
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(box));
  return box;
}

}  // namespace quirelle::ui
