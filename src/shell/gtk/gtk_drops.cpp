// Drags that offer files (text/uri-list) over the page view are taken here, before WebKit's own
// handlers, which never see them: the page hears "drag-drop" events and nothing is loaded.
#include <gtk/gtk.h>

#include "shell/file_drops.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"

namespace vornix::shell::gtk {

namespace {

// Shared by the four signal handlers of one page widget. `paths` keeps the result of the latest
// data delivery, so "over" and "leave" can repeat it without asking the drag source again.
struct DropState {
  GtkShell* shell = nullptr;
  bool inside = false;
  // Tells on_data which request it is answering: the one made by on_drop when set, else the one
  // made by on_motion.
  bool dropping = false;
  std::vector<std::string> paths;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next)
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list()) return true;
  return false;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // FALSE lets the signal go on to the web view's own handler, so drags without a URI list stay
  // with WebKit.
  if (!offers_files(context)) return FALSE;
  if (!state->inside) {
    // The paths come with the data; "enter" is sent once they are here.
    state->inside = true;
    state->dropping = false;
    gtk_drag_get_data(widget, context, uri_list(), time);
  } else {
    state->shell->emit(kDragDropEvent, drag_drop_payload("over", state->paths));
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!offers_files(context)) return;
  // This signal has no return value to claim it with, so the emission is stopped by hand to keep
  // it from WebKit.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // Already false once a drop's data has been handled, so no "leave" follows that "drop".
  if (!state->inside) return;
  state->inside = false;
  state->shell->emit(kDragDropEvent, drag_drop_payload("leave", state->paths));
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!offers_files(context)) return FALSE;
  // Set before the data is requested, because on_data reads it to choose between "drop" and
  // "enter".
  state->dropping = true;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (gtk_selection_data_get_target(selection) != uri_list()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** it = list; *it; ++it) uris.emplace_back(*it);
    g_strfreev(list);
  }
  state->paths = dropped_paths(uris);
  if (state->dropping) {
    state->dropping = false;
    state->inside = false;
    state->shell->emit(kDragDropEvent, drag_drop_payload("drop", state->paths));
    // Success is TRUE, but delete is FALSE: the source must keep its files, as the page only
    // learns their paths.
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else {
    state->shell->emit(kDragDropEvent, drag_drop_payload("enter", state->paths));
  }
}

}  // namespace

// Call once per page: the widget owns the state, and setting the key again would free the one the
// first handlers still use. `shell` is only borrowed and must outlive these signals.
void connect_file_drops(GtkShell* shell, GtkWidget* page) {
  auto* state = new DropState{shell};
  g_object_set_data_full(G_OBJECT(page), "vornix-drops", state, [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(page, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(page, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(page, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(page, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace vornix::shell::gtk
