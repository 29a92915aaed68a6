// SPDX-License-Identifier: MIT
#include "ui/window/open_dialog.h"

#include <utility>

#include "ui/test_trace.h"

namespace quirelle::ui {

OpenDialog::OpenDialog(GtkWindow* parent) : parent_(parent) {}

OpenDialog::~OpenDialog() {
  anchor_.Reset();
  if (dialog_) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_.get()));
}

void OpenDialog::Show(std::function<void(const std::string&)> chosen) {
  if (!dialog_) {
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
