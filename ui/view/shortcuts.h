// SPDX-License-Identifier: MIT
// The engine's own keys, which WebKitGTK leaves to the program: reload (F5,
// Ctrl+R), zoom in steps (Ctrl+plus, Ctrl+minus, Ctrl+0), print (Ctrl+P),
// history (Alt+Left, Alt+Right, and the mouse's back and forward buttons,
// which WebKitGTK hands to the page as a plain button 0) and the developer
// tools (F12, Ctrl+Shift+I). Every other key goes on to the page.
//
// Caret browsing (F7, as in browsers) is the engine's too: a caret moves
// through the book's text with the arrows and Shift selects. F7 and Esc go
// on to the page as well, which gives the arrows to the caret while it is
// on and takes them back for page turning when it is off; a page loaded
// anew starts with it off, as the page does.
#pragma once

#include <webkit2/webkit2.h>

#include "ui/glib/callback.h"

namespace quirelle::ui {

class ViewShortcuts {
 public:
  explicit ViewShortcuts(WebKitWebView* view);
  ViewShortcuts(const ViewShortcuts&) = delete;
  ViewShortcuts& operator=(const ViewShortcuts&) = delete;
  ~ViewShortcuts();

 private:
  gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event);
  gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event);
  void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event);

  ScopedSignal key_press_;
  ScopedSignal button_press_;
  ScopedSignal load_changed_;
  // The time of the last F7 acted on: a key the page leaves unhandled comes
  // back through the view's key-press-event once more, and must not turn
  // caret browsing back.
  guint32 caret_key_time_ = 0;
  WeakAnchor<ViewShortcuts> anchor_{this};
};

}  // namespace quirelle::ui
