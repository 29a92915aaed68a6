// SPDX-License-Identifier: MIT
// The modal error box over the window: what went wrong, in Japanese.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace quirelle::ui {

// Shows `message` and returns at once; the box closes itself when answered.
void ShowErrorBox(GtkWindow* parent, const std::string& message);

}  // namespace quirelle::ui
