/*
 * Finds the window whose direct child is a WebKit view, taking the first match among GTK's
 * toplevels.
 */
#include "plugins/common/main_window.h"

#include <webkit2/webkit2.h>

namespace qvn::plugins {

GtkWindow* main_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = w;
  }
  // Frees only the list; the windows in it still belong to GTK.
  g_list_free(all);
  return found;
}

}  // namespace qvn::plugins
