// SPDX-License-Identifier: MIT
// Labels that show paths and addresses. Such text has no spaces to wrap at,
// so a GTK 3 label would stretch its window to the text's length (off the
// screen for a long one); and where it does wrap inside a word, Pango adds
// a hyphen that is not in the text, which in an address is a lie.
#pragma once

#include <gtk/gtk.h>

namespace quirelle::ui {

// Makes `label` wrap wherever it must (`mode`: PANGO_WRAP_WORD_CHAR for
// prose that may hold a path, PANGO_WRAP_CHAR for an address), without
// adding hyphens, and ask for no more than `max_chars` characters of width.
void WrapAnywhere(GtkLabel* label, PangoWrapMode mode, int max_chars);

// The same for every label in a message dialog's text.
void WrapMessageAnywhere(GtkMessageDialog* box, int max_chars);

}  // namespace quirelle::ui
