// SPDX-License-Identifier: MIT
// Files dropped on the view from outside (a file manager) are taken before
// the engine sees them: left to the engine, a drop would replace the reader
// with the file. Drags that start inside the page stay the engine's.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "ui/glib/callback.h"

namespace quirelle::ui {

class FileDrop {
 public:
  // `dropped` gets the first file's path; one book is shown at a time.
  FileDrop(WebKitWebView* view, std::function<void(const std::string&)> dropped);
  FileDrop(const FileDrop&) = delete;
  FileDrop& operator=(const FileDrop&) = delete;
  ~FileDrop();

 private:
  gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time);
  void OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, int x, int y,
                          GtkSelectionData* selection, guint info, guint time);

  std::function<void(const std::string&)> dropped_;
  // A drop whose file list was asked for and has not arrived yet.
  bool awaiting_drop_ = false;
  ScopedSignal drag_drop_;
  ScopedSignal drag_data_received_;
  WeakAnchor<FileDrop> anchor_{this};
};

}  // namespace quirelle::ui
