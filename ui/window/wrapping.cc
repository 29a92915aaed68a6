// SPDX-License-Identifier: MIT
#include "ui/window/wrapping.h"

#include "ui/glib/holders.h"

namespace quirelle::ui {

void WrapAnywhere(GtkLabel* label, PangoWrapMode mode, int max_chars) {
  gtk_label_set_line_wrap(label, TRUE);
  gtk_label_set_line_wrap_mode(label, mode);
  gtk_label_set_max_width_chars(label, max_chars);
  PangoAttrList* attributes = gtk_label_get_attributes(label);
  // Works on a copy, so attributes the label already had are kept alongside the no-hyphens one.
  PangoAttrList* mine = attributes ? pango_attr_list_copy(attributes) : pango_attr_list_new();
  pango_attr_list_insert(mine, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(label, mine);
  // gtk_label_set_attributes holds its own reference, so this drops only the one taken above.
  pango_attr_list_unref(mine);
}

void WrapMessageAnywhere(GtkMessageDialog* box, int max_chars) {
  // Only label children of the message area are changed; any other widget placed there is skipped.
  GListPtr labels(gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(box))));
  for (GList* l = labels.get(); l; l = l->next) {
    if (GTK_IS_LABEL(l->data)) WrapAnywhere(GTK_LABEL(l->data), PANGO_WRAP_WORD_CHAR, max_chars);
  }
}

}  // namespace quirelle::ui
