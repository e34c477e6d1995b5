#pragma once
// Access to the toolkit objects behind a GTK shell, for tests and screenshots only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell.hpp"

namespace vornix::shell::gtk {

GtkWindow* main_window(Shell& shell);
WebKitWebView* page_view(Shell& shell);
WebKitWebView* home_view(Shell& shell);

// Saves the whole window as PNG; false when it is not drawn yet.
bool save_window_png(Shell& shell, const std::string& path);

}  // namespace vornix::shell::gtk
