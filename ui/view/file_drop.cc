// SPDX-License-Identifier: MIT
#include "ui/view/file_drop.h"

#include "ui/glib/holders.h"
#include "ui/test_trace.h"

namespace quirelle::ui {

// Connected ahead of the view's own (class) handlers, which would otherwise
// load the file.
FileDrop::FileDrop(WebKitWebView* view, std::function<void(const std::string&)> dropped)
    : dropped_(std::move(dropped)) {
  // The drop handler asks for the file list and the received handler takes it; awaiting_drop_ ties
  // the two, so the received handler acts only on data this object asked for.
  drag_drop_ = ConnectSignal<&FileDrop::OnDragDrop>(view, "drag-drop", anchor_);
  drag_data_received_ = ConnectSignal<&FileDrop::OnDragDataReceived>(view, "drag-data-received", anchor_);
}

FileDrop::~FileDrop() { anchor_.Reset(); }

gboolean FileDrop::OnDragDrop(GtkWidget* widget, GdkDragContext* context, int, int, guint time) {
  // A source widget is found only for a drag that began in this process, such as one started
  // inside the page; FALSE leaves that drop to the engine.
  if (gtk_drag_get_source_widget(context)) return FALSE;
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  bool offers_files = false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) offers_files = true;
  }
  if (!offers_files) return FALSE;
  // Set before the request so that OnDragDataReceived can tell this reply from data the engine
  // asked for during motion; TRUE claims the drop.
  awaiting_drop_ = true;
  gtk_drag_get_data(widget, context, uri_list, time);
  return TRUE;
}

void FileDrop::OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, int, int,
                                  GtkSelectionData* selection, guint, guint time) {
  // Data the engine asked for while the pointer moves is the engine's.
  if (!awaiting_drop_) return;
  awaiting_drop_ = false;
  // Stopping the emission here keeps the view's class handler from also taking the data and
  // loading the file.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  GStrvPtr uris(gtk_selection_data_get_uris(selection));
  // Only the first URI is used; an empty list or a URI with no local file name leaves path null.
  GUniquePtr<char> path(uris && uris.get()[0] ? g_filename_from_uri(uris.get()[0], nullptr, nullptr)
                                              : nullptr);
  // The drop is finished in every case, reported as successful only when a local path was got;
  // FALSE asks the source not to delete anything.
  gtk_drag_finish(context, path != nullptr, FALSE, time);
  if (!path) return;
  TestTrace("dropped", path.get());
  if (dropped_) dropped_(path.get());
}

}  // namespace quirelle::ui
