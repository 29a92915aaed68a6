// SPDX-License-Identifier: MIT
#include "ui/view/shortcuts.h"

#include <array>

#include "ui/glib/holders.h"

namespace quirelle::ui {
namespace {

// The zoom steps a Chromium-based view offers.
constexpr std::array<double, 17> kZoomLevels{0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                             1.25, 1.5,  1.75, 2.0, 2.5,  3.0,  4.0, 5.0};

// Picks the next step in kZoomLevels from the current level: up takes the first step above it,
// down the last step below it, and 0 resets to 1.0. For example, at 1.05 up gives 1.1 and down
// gives 1.0. At 5.0 up stays at 5.0, and at 0.25 down stays at 0.25.
void Zoom(WebKitWebView* view, int direction) {
  const double now = webkit_web_view_get_zoom_level(view);
  double next = 1.0;
  if (direction > 0) {
    next = kZoomLevels.back();
    for (double z : kZoomLevels) {
      // The 1e-3 margin keeps a level that sits on a step, but reads back a hair off it, from
      // being taken as the next step again.
      if (z > now + 1e-3) {
        next = z;
        break;
      }
    }
  } else if (direction < 0) {
    next = kZoomLevels.front();
    for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it) {
      if (*it < now - 1e-3) {
        next = *it;
        break;
      }
    }
  }
  webkit_web_view_set_zoom_level(view, next);
}

// The dialog gets the view's window as parent when the view sits in one; otherwise it has no
// parent.
void Print(WebKitWebView* view) {
  auto print = AdoptGRef(webkit_print_operation_new(view));
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  webkit_print_operation_run_dialog(print.get(), GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
}

void SetCaretBrowsing(WebKitWebView* view, bool on) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The setting is written only when it changes.
  if (static_cast<bool>(webkit_settings_get_enable_caret_browsing(settings)) != on) {
    webkit_settings_set_enable_caret_browsing(settings, on ? TRUE : FALSE);
  }
}

}  // namespace

// Connected ahead of the view's own handler, so a key used here never
// reaches the page.
ViewShortcuts::ViewShortcuts(WebKitWebView* view) {
  // In the body: the anchor, the last member, exists only now.
  key_press_ = ConnectSignal<&ViewShortcuts::OnKeyPress>(view, "key-press-event", anchor_);
  button_press_ = ConnectSignal<&ViewShortcuts::OnButtonPress>(view, "button-press-event", anchor_);
  load_changed_ = ConnectSignal<&ViewShortcuts::OnLoadChanged>(view, "load-changed", anchor_);
}

void ViewShortcuts::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) SetCaretBrowsing(view, false);
}

ViewShortcuts::~ViewShortcuts() { anchor_.Reset(); }

gboolean ViewShortcuts::OnKeyPress(GtkWidget* widget, GdkEventKey* event) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  const guint key = event->keyval;
  // Only Ctrl, Shift and Alt are compared, so Caps Lock or Num Lock still let Ctrl+R match.
  // Because the match is exact, Ctrl+Alt+R matches no shortcut.
  const auto mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  const bool ctrl = mods == GDK_CONTROL_MASK;
  const bool ctrl_shift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const bool alt = mods == GDK_MOD1_MASK;
  const bool none = mods == 0;
  // Seen by the page as well (see the header).
  if (none && key == GDK_KEY_F7) {
    // An equal time marks the same press coming back after the page left it unhandled, so caret
    // browsing is toggled only once.
    if (event->time != caret_key_time_) {
      caret_key_time_ = event->time;
      WebKitSettings* settings = webkit_web_view_get_settings(view);
      SetCaretBrowsing(view, !webkit_settings_get_enable_caret_browsing(settings));
    }
    // FALSE lets F7 go on to the view and the page.
    return FALSE;
  }
  if (none && key == GDK_KEY_Escape) {
    SetCaretBrowsing(view, false);
    return FALSE;
  }
  if ((none && key == GDK_KEY_F5) || (ctrl && (key == GDK_KEY_r || key == GDK_KEY_R))) {
    webkit_web_view_reload(view);
  } else if ((ctrl || ctrl_shift) &&
             (key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_KP_Add)) {
    Zoom(view, +1);
  } else if (ctrl && (key == GDK_KEY_minus || key == GDK_KEY_KP_Subtract)) {
    Zoom(view, -1);
  } else if (ctrl && (key == GDK_KEY_0 || key == GDK_KEY_KP_0)) {
    Zoom(view, 0);
  } else if (ctrl && (key == GDK_KEY_p || key == GDK_KEY_P)) {
    Print(view);
  } else if (alt && key == GDK_KEY_Left) {
    webkit_web_view_go_back(view);
  } else if (alt && key == GDK_KEY_Right) {
    webkit_web_view_go_forward(view);
  } else if ((none && key == GDK_KEY_F12) || (ctrl_shift && (key == GDK_KEY_I || key == GDK_KEY_i))) {
    webkit_web_inspector_show(webkit_web_view_get_inspector(view));
  } else {
    // Any other key is left to the view's handler and so to the page.
    return FALSE;
  }
  // TRUE stops the key here, so the page never sees it.
  return TRUE;
}

// Buttons 8 and 9 are the mouse's back and forward (X11 numbering).
gboolean ViewShortcuts::OnButtonPress(GtkWidget* widget, GdkEventButton* event) {
  // GTK also sends a double-click event after the second of two quick presses; skipping it keeps
  // that pair from moving through history three times.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  if (event->button == 8) {
    webkit_web_view_go_back(view);
  } else if (event->button == 9) {
    webkit_web_view_go_forward(view);
  } else {
    return FALSE;
  }
  return TRUE;
}

}  // namespace quirelle::ui
