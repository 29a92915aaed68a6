// SPDX-License-Identifier: MIT
#include "ui/window/stop_offer.h"

#include <utility>

#include "ui/glib/callback.h"
#include "ui/test_trace.h"
#include "ui/window/wrapping.h"

namespace quirelle::ui {
namespace {

constexpr int kResponseStop = 1;
constexpr int kResponseWait = 2;
// In characters, as the error box: a book's path wraps within it.
constexpr int kLineChars = 40;

}  // namespace

void StopOffer::Show(const std::string& message, std::function<void()> stop) {
  // The newest `stop` replaces any earlier one even while a box is already showing, so a choice of
  // 「停止」 runs the latest callback; the message of the box on screen is not updated.
  stop_ = std::move(stop);
  if (box_) return;
  TestTrace("stop-offered", message);
  box_ = gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box_), "Quirelle");
  WrapMessageAnywhere(GTK_MESSAGE_DIALOG(box_), kLineChars);
  gtk_dialog_add_buttons(GTK_DIALOG(box_), "待つ(_W)", kResponseWait, "停止(_S)", kResponseStop, nullptr);
  // The reader is stuck: Return stops it; Esc waits.
  gtk_dialog_set_default_response(GTK_DIALOG(box_), kResponseStop);
  // If GTK destroys the box itself, for example along with its parent, this weak pointer resets
  // box_ to null, so a later Show makes a new box instead of using a dead one.
  g_object_add_weak_pointer(G_OBJECT(box_), reinterpret_cast<gpointer*>(&box_));
  g_signal_connect(box_, "response", G_CALLBACK(&StopOffer::OnResponse), this);
  gtk_window_present(GTK_WINDOW(box_));
}

void StopOffer::Withdraw() {
  stop_ = nullptr;
  if (!box_) return;
  TestTrace("stop-withdrawn");
  GtkWidget* box = box_;
  // The weak pointer and the handlers come off before the destroy, so destroying the box neither
  // writes into box_ nor sends a response back here.
  g_object_remove_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&box_));
  box_ = nullptr;
  g_signal_handlers_disconnect_by_data(box, this);
  gtk_widget_destroy(box);
}

void StopOffer::OnResponse(GtkDialog*, int response, gpointer data) {
  auto* self = static_cast<StopOffer*>(data);
  // Taken before Withdraw, which clears stop_; 「待つ」, Esc or closing the box gives no callback.
  std::function<void()> stop = response == kResponseStop ? std::move(self->stop_) : nullptr;
  TestTrace(response == kResponseStop ? "stop-chosen" : "stop-declined");
  self->Withdraw();
  // Runs only after the box is gone, so the callback may call Show again and get a fresh box.
  if (stop) Guarded(stop);
}

}  // namespace quirelle::ui
