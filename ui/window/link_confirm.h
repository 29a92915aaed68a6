// SPDX-License-Identifier: MIT
// Asks before a clicked web or mail link leaves the program: the full
// address is shown, because a book's link text may say anything.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace quirelle::ui {

// Shows the question and returns at once; on 「開く」 the default
// application opens `uri`. The box closes itself when answered.
void ConfirmOpenLink(GtkWindow* parent, const std::string& uri);

}  // namespace quirelle::ui
