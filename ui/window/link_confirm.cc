// SPDX-License-Identifier: MIT
#include "ui/window/link_confirm.h"

#include "ui/glib/holders.h"
#include "ui/test_trace.h"

namespace quirelle::ui {
namespace {

void OnAnswer(GtkDialog* box, int response, gpointer) {
  auto* uri = static_cast<const char*>(g_object_get_data(G_OBJECT(box), "uri"));
  if (response == GTK_RESPONSE_ACCEPT && uri) {
    TestTrace("link-opened", uri);
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
  } else {
    TestTrace("link-declined", uri ? uri : "");
  }
  gtk_widget_destroy(GTK_WIDGET(box));
}

}  // namespace

void ConfirmOpenLink(GtkWindow* parent, const std::string& uri) {
  GUniquePtr<char> shown(g_utf8_make_valid(uri.c_str(), static_cast<gssize>(uri.size())));
  TestTrace("link-asked", shown.get());
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", "このリンクを開きますか？");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(box), "%s\n\n既定のアプリケーション (ブラウザーやメール) で開きます。", shown.get());
  gtk_dialog_add_buttons(GTK_DIALOG(box), "キャンセル(_C)", GTK_RESPONSE_CANCEL, "開く(_O)", GTK_RESPONSE_ACCEPT, nullptr);
  // A stray Return must not send the reader out of the program.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(box), "Quirelle");
  g_object_set_data_full(G_OBJECT(box), "uri", g_strdup(uri.c_str()), g_free);
  g_signal_connect(box, "response", G_CALLBACK(OnAnswer), nullptr);
  gtk_window_present(GTK_WINDOW(box));
}

}  // namespace quirelle::ui
