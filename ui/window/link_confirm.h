// SPDX-License-Identifier: MIT
// Asks before a clicked web or mail link leaves the program. A book's link
// text may say anything, and so may most of its address: the question
// shows where the address really goes (scheme and host) first and large,
// the whole address in a scrollable field beneath, and keeps its buttons on
// screen whatever the address holds (bridge/link_address.h says how an
// address is read, what a mail link may pass on, and which are refused).
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace quirelle::ui {

// Shows the question (or, for an address that is refused, why) and returns
// at once; on 「開く」 the default application opens the address. The box
// closes itself when answered. One question at a time per window: a link
// that comes while one is open (the same click reported twice, or a second
// click) is not asked about.
void ConfirmOpenLink(GtkWindow* parent, const std::string& uri);

}  // namespace quirelle::ui
