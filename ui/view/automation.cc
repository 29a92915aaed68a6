// SPDX-License-Identifier: MIT
#include "ui/view/automation.h"

#include "ui/glib/holders.h"
#include "ui/test_trace.h"

namespace quirelle::ui {

QUIRELLE_GREF_TRAITS(WebKitApplicationInfo, webkit_application_info_ref, webkit_application_info_unref);

namespace {

// WebKitWebDriver asks for a view when a session starts.
WebKitWebView* GiveViewCb(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void SessionClosedCb(gpointer view) {
  TestTrace("automation-closed");
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(top)) gtk_window_close(GTK_WINDOW(top));
}

void AutomationStartedCb(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  auto info = AdoptGRef(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "quirelle");
  webkit_application_info_set_version(info.get(), QUIRELLE_VERSION_MAJOR, QUIRELLE_VERSION_MINOR,
                                      QUIRELLE_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info.get());
  // Both end with the session, which the view outlives.
  g_signal_connect(session, "create-web-view", G_CALLBACK(GiveViewCb), view);
  g_signal_connect_swapped(session, "will-close", G_CALLBACK(SessionClosedCb), view);
}

}  // namespace

void AllowAutomation(WebKitWebContext* context, WebKitWebView* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Ends with the context, which the view holds.
  g_signal_connect_object(context, "automation-started", G_CALLBACK(AutomationStartedCb), view,
                          GConnectFlags(0));
}

}  // namespace quirelle::ui
