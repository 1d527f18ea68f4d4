// main_window.h: the window that holds the web view, as the parent of the plugins' dialogs.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

namespace qvn::plugins {

// The toplevel window whose child is the web view, or nullptr when there is none (tests).
GtkWindow* main_window();

}  // namespace qvn::plugins
