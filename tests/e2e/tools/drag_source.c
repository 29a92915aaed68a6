// SPDX-License-Identifier: MIT
// A stand-in for a file manager in the end-to-end tests: a window whose
// whole area can be dragged, offering the files named on the command line as
// a file list, as file managers do.
#include <gtk/gtk.h>

static GdkContentProvider* prepare(GtkDragSource* source, double x, double y, gpointer data) {
  (void)source;
  (void)x;
  (void)y;
  GSList* files = NULL;
  for (char** path = data; *path; ++path) files = g_slist_append(files, g_file_new_for_path(*path));
  GdkContentProvider* provider = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files);
  g_slist_free_full(files, g_object_unref);
  return provider;
}

static void quit(GtkWindow* window, gpointer loop) {
  (void)window;
  g_main_loop_quit(loop);
}

int main(int argc, char** argv) {
  gtk_init();
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget* label = gtk_label_new("drag me");
  gtk_window_set_child(GTK_WINDOW(window), label);
  GtkDragSource* source = gtk_drag_source_new();
  gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
  g_signal_connect(source, "prepare", G_CALLBACK(prepare), argv + 1);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
  g_signal_connect(window, "destroy", G_CALLBACK(quit), loop);
  gtk_window_present(GTK_WINDOW(window));
  (void)argc;
  g_main_loop_run(loop);
  return 0;
}
