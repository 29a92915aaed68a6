// SPDX-License-Identifier: MIT
// The offer to stop a reader that no longer answers: a box of the host's
// own over the window (the page cannot show anything while its process is
// stuck), with 「停止」 and 「待つ」.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace quirelle::ui {

class StopOffer {
 public:
  explicit StopOffer(GtkWindow* parent) : parent_(parent) {}
  StopOffer(const StopOffer&) = delete;
  StopOffer& operator=(const StopOffer&) = delete;
  ~StopOffer() { Withdraw(); }

  // Shows the offer unless it is already on screen; `stop` runs when the
  // user chooses 「停止」. 「待つ」 or Esc just closes it.
  void Show(const std::string& message, std::function<void()> stop);
  void Withdraw();

 private:
  static void OnResponse(GtkDialog* box, int response, gpointer self);

  GtkWindow* parent_;
  GtkWidget* box_ = nullptr;  // cleared by GTK when the box is destroyed
  std::function<void()> stop_;
};

}  // namespace quirelle::ui
