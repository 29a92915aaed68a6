// SPDX-License-Identifier: MIT
// The modal error box over the window: what went wrong, in Japanese.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace quirelle::ui {

// Shows `message` and returns the box at once; the box closes itself when
// answered. However long a line of the message (a path, an address), the
// box keeps a width that fits the screen: lines wrap anywhere.
GtkWidget* ShowErrorBox(GtkWindow* parent, const std::string& message);

}  // namespace quirelle::ui
