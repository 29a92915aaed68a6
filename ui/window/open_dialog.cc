// SPDX-License-Identifier: MIT
#include "ui/window/open_dialog.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <utility>

#include "ui/test_trace.h"

namespace quirelle::ui {

QUIRELLE_GREF_TRAITS(GSettingsSchema, g_settings_schema_ref, g_settings_schema_unref);
QUIRELLE_GREF_TRAITS(GVariant, g_variant_ref_sink, g_variant_unref);

namespace {

// GTK's own dialog keeps the desktop's state as it is used: each file it
// opens joins the user's list of recently used files, and its size, place
// and sorting go into the user's settings when it closes. A reader leaves
// nothing behind, so both stay in this process's memory.

// GtkRecentManager writes its list to disk only from its "changed" class
// handler. Additions (and the dialog's "Remove From List") then live in
// memory until the program ends; the list the dialog shows is the one read
// when it was first made. Turning gtk-recent-files-enabled off instead is
// worse: the manager still handles the dialog's addition, and writes an
// empty list over the user's.
void KeepRecentFilesInMemory() {
  static const bool kept = [] {
    // The class stays referenced for the life of the process.
    auto* klass = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
    klass->changed = [](GtkRecentManager*) {};
    return true;
  }();
  static_cast<void>(kept);
}

// GTK 3's file chooser looks its settings up under this key on the screen's
// GtkSettings, and makes them on the default backend only when none are
// there. Settings of the same schema in memory, started from the user's
// own values, show the dialog as the user set it and take what it saves.
constexpr char kChooserSettingsKey[] = "-gtk-file-chooser-settings";
constexpr char kChooserSchema[] = "org.gtk.Settings.FileChooser";

void KeepChooserSettingsInMemory(GtkWidget* parent) {
  GObject* screen_settings = G_OBJECT(gtk_widget_get_settings(parent));
  const GQuark key = g_quark_from_static_string(kChooserSettingsKey);
  if (g_object_get_qdata(screen_settings, key)) return;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  const auto schema = AdoptGRef(g_settings_schema_source_lookup(source, kChooserSchema, TRUE));
  if (!schema) return;
  const auto users = AdoptGRef(g_settings_new_full(schema.get(), nullptr, nullptr));
  const auto memory = AdoptGRef(g_memory_settings_backend_new());
  GSettings* kept = g_settings_new_full(schema.get(), memory.get(), nullptr);
  const GStrvPtr keys(g_settings_schema_list_keys(schema.get()));
  for (char** name = keys.get(); *name; ++name) {
    if (const auto value = AdoptGRef(g_settings_get_user_value(users.get(), *name))) {
      g_settings_set_value(kept, *name, value.get());
    }
  }
  // As GTK's own: what the dialog changes is applied when it closes.
  g_settings_delay(kept);
  g_object_set_qdata_full(screen_settings, key, kept, g_object_unref);
}

}  // namespace

OpenDialog::OpenDialog(GtkWindow* parent) : parent_(parent) {}

OpenDialog::~OpenDialog() {
  anchor_.Reset();
  if (dialog_) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_.get()));
}

void OpenDialog::Show(std::function<void(const std::string&)> chosen) {
  if (!dialog_) {
    KeepRecentFilesInMemory();
    KeepChooserSettingsInMemory(GTK_WIDGET(parent_));
    // Made on first use, like the system dialog it stands for.
    dialog_ = AdoptGRef(gtk_file_chooser_native_new(nullptr, parent_, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                    nullptr, nullptr));
    auto filter = GRef<GtkFileFilter>(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), "EPUB");
    gtk_file_filter_add_pattern(filter.get(), "*.epub");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog_.get()), filter.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_.get()), TRUE);
    response_ = ConnectSignal<&OpenDialog::OnResponse>(dialog_.get(), "response", anchor_);
  }
  if (!last_chosen_.empty()) {
    auto last = AdoptGRef(g_file_new_for_path(last_chosen_.c_str()));
    gtk_file_chooser_set_file(GTK_FILE_CHOOSER(dialog_.get()), last.get(), nullptr);
  }
  chosen_ = std::move(chosen);
  TestTrace("dialog-shown");
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_.get()));
}

void OpenDialog::OnResponse(GtkNativeDialog* dialog, int response) {
  auto chosen = std::exchange(chosen_, nullptr);
  if (response != GTK_RESPONSE_ACCEPT || !chosen) return;
  auto file = AdoptGRef(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
  if (!file) return;
  std::string path;
  if (GUniquePtr<char> local(g_file_get_path(file.get())); local) {
    path = local.get();
  } else {
    // An item with no local path: its name as the dialog shows it.
    path = GUniquePtr<char>(g_file_get_parse_name(file.get())).get();
  }
  // The default extension: a name typed without one that names no file
  // gets ".epub", as open dialogs do.
  const auto slash = path.find_last_of('/');
  const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (base.find('.') == std::string::npos && !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    path += ".epub";
  }
  last_chosen_ = path;
  TestTrace("dialog-chosen", path);
  chosen(path);
}

}  // namespace quirelle::ui
