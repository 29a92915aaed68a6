// SPDX-License-Identifier: MIT
// OpenDialog1: the system's file-open dialog for one EPUB book. It offers
// one filter ("EPUB", *.epub), gives a typed name without an extension the
// default ".epub" when no such file exists, accepts names of files that do
// not exist, and shows the last chosen file pre-selected the next time.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "ui/glib/callback.h"
#include "ui/glib/holders.h"

namespace quirelle::ui {

class OpenDialog {
 public:
  explicit OpenDialog(GtkWindow* parent);
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;
  ~OpenDialog();

  // Shows the dialog; `chosen` gets the path if the user confirms.
  void Show(std::function<void(const std::string&)> chosen);

 private:
  void OnResponse(GtkNativeDialog* dialog, int response);

  GtkWindow* parent_;
  GRef<GtkFileChooserNative> dialog_;
  std::string last_chosen_;
  std::function<void(const std::string&)> chosen_;
  ScopedSignal response_;
  WeakAnchor<OpenDialog> anchor_{this};
};

}  // namespace quirelle::ui
