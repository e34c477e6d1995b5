// The main window: the page view in an overlay (the home view lies over it), the window's events,
// and the policies both views share.
#include <cstdio>
#include <string>

#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/gtk/gtk_shell_internal.hpp"

namespace vornix::shell::gtk {

namespace {

// The page's compositor otherwise draws every layer of the window again for each change, however
// small: a blinking caret then redraws the whole preview frame (with whatever blur or shadow the
// student's app has) twice a second. Drawing only the changed region keeps a resting window cheap.
void draw_only_damage(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string(webkit_feature_get_identifier(feature)) == "UseDamagingInformationForCompositing")
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

// WebKit blinks a focused text field's caret for as long as the field has focus, and every blink
// makes the page draw again: a window with the keyboard in the chat box or the terminal never rests.
// The desktop's own text fields stop blinking some seconds after the last key or click
// (gtk-cursor-blink-timeout); the views' fields are made to do the same.
// Turning gtk-cursor-blink off would be the plain way, but WebKit then polls a focused caret at
// frame rate for as long as it has focus, which costs far more than blinking. A blink time too
// long to ever elapse keeps the caret as it is, without a wake-up. The caret shows for the first
// half of each blink from the key or click that moved it, so the rest begins a quarter blink into
// a whole one, while it shows. A desktop that does not blink gets the same steady caret.
constexpr gint kSteadyCaretMs = G_MAXINT;

struct CaretRest {
  GtkSettings* settings = nullptr;
  guint timer = 0;
  guint rest_after_ms = 0;
  gint blink_ms = 0;  // the desktop's blink time
};

gboolean caret_rests(gpointer data) {
  auto* rest = static_cast<CaretRest*>(data);
  rest->timer = 0;
  g_object_set(rest->settings, "gtk-cursor-blink-time", kSteadyCaretMs, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean caret_wakes(GtkWidget*, GdkEvent*, gpointer data) {
  auto* rest = static_cast<CaretRest*>(data);
  if (rest->timer) g_source_remove(rest->timer);
  else g_object_set(rest->settings, "gtk-cursor-blink-time", rest->blink_ms, nullptr);
  rest->timer = g_timeout_add(rest->rest_after_ms, caret_rests, rest);
  return FALSE;
}

// Keys reach the window first; clicks reach the view under the pointer, which keeps them.
void rest_caret_after_input(GtkWidget* window, GtkWidget* view) {
  GtkSettings* settings = gtk_widget_get_settings(window);
  gboolean blinks = FALSE;
  gint blink_ms = 0, timeout_s = 0;
  g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time", &blink_ms, "gtk-cursor-blink-timeout",
               &timeout_s, nullptr);
  if (!blinks || blink_ms <= 0) {
    g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kSteadyCaretMs, nullptr);
    return;
  }
  if (timeout_s <= 0 || timeout_s == G_MAXINT) return;
  const long long timeout_ms = 1000LL * timeout_s;
  const long long rest_after_ms = (timeout_ms + blink_ms - 1) / blink_ms * blink_ms + blink_ms / 4;
  if (rest_after_ms > G_MAXUINT) return;
  // Lives as long as the window, which lives as long as the program.
  auto* rest = new CaretRest{settings, 0, static_cast<guint>(rest_after_ms), blink_ms};
  for (const char* signal : {"key-press-event", "focus-in-event"})
    g_signal_connect(window, signal, G_CALLBACK(caret_wakes), rest);
  g_signal_connect(view, "button-press-event", G_CALLBACK(caret_wakes), rest);
  rest->timer = g_timeout_add(rest->rest_after_ms, caret_rests, rest);
}

}  // namespace

Result<void> GtkShell::create_main_window(const WindowEntry& entry, PageViewHandlers page, DownloadHandlers downloads) {
  if (window_) return fail("the main window exists already");
  page_handlers_ = std::move(page);
  download_handlers_ = std::move(downloads);

  auto content = make_bridge_content();
  page_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content.get(), "is-controlled-by-automation", config_.automation ? TRUE : FALSE,
                                       nullptr));
  draw_only_damage(page_);
  g_signal_connect(page_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(page_, "permission-request", G_CALLBACK(&GtkShell::on_permission), this);
  connect_file_drops(this, GTK_WIDGET(page_));
  if (config_.automation) {
    // A driver ends its session by closing the page; that ends the program like closing the window.
    g_signal_connect(page_, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<GtkShell*>(self)->request_exit(); }),
                     this);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The label names the widget, so that dialogs find the window that owns them.
  gtk_widget_set_name(window_, entry.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), entry.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), entry.width, entry.height);
  GdkGeometry geometry{};
  geometry.min_width = entry.min_width;
  geometry.min_height = entry.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(page_));
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(&GtkShell::on_child_position), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkShell::on_configure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&GtkShell::on_scale_changed), this);
  gtk_window_get_size(GTK_WINDOW(window_), &last_width_, &last_height_);
  rest_caret_after_input(window_, GTK_WIDGET(page_));

  if (config_.startup_trace) {
    // For the start-up benchmark: one line on stderr when the page has first loaded.
    g_signal_connect(page_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                       static bool said = false;
                       if (e == WEBKIT_LOAD_FINISHED && !said) {
                         said = true;
                         std::fprintf(stderr, "vornix: page ready\n");
                         std::fflush(stderr);
                       }
                     }),
                     nullptr);
  }
  std::string url = std::string(kAssetOrigin) + "/" + entry.page;
  webkit_web_view_load_uri(page_, url.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(page_));
  return {};
}

void GtkShell::present_main_window() {
  if (!window_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
}

std::optional<WindowMetrics> GtkShell::main_window_metrics() const {
  if (!window_) return std::nullopt;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  int scale = gtk_widget_get_scale_factor(window_);
  if (scale <= 0 || w <= 0 || h <= 0) return std::nullopt;
  // GTK 3 sizes are logical; the metrics are physical like the window system's.
  return WindowMetrics{static_cast<double>(scale), static_cast<double>(w) * scale, static_cast<double>(h) * scale};
}

void GtkShell::window_event(WindowEvent e) {
  auto listeners = window_listeners_;
  for (auto& l : listeners) l(e);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShell*>(self)->exit_requested();
  return TRUE;
}

gboolean GtkShell::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // The window's size is updated by GTK after this handler: look at it once the event is done.
  if (!s->configure_pending_) {
    s->configure_pending_ = true;
    s->post_to_self([s] {
      s->configure_pending_ = false;
      if (!s->window_) return;
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(s->window_), &w, &h);
      bool resized = w != s->last_width_ || h != s->last_height_;
      s->last_width_ = w;
      s->last_height_ = h;
      s->window_event(resized ? WindowEvent::Resized : WindowEvent::Moved);
    });
  }
  return FALSE;
}

void GtkShell::on_scale_changed(GObject*, GParamSpec*, gpointer self) {
  static_cast<GtkShell*>(self)->window_event(WindowEvent::ScaleChanged);
}

gboolean GtkShell::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  const bool home = view == s->home_;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string url = str_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No window is ever made: the handlers open the address elsewhere or refuse it.
    if (home && s->home_handlers_.on_new_window) s->home_handlers_.on_new_window(url);
    if (!home && s->page_handlers_.on_new_window) s->page_handlers_.on_new_window(url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (home && s->home_handlers_.on_navigation && s->home_handlers_.on_navigation(url) == NavigationVerdict::Cancel) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkShell::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  auto it = s->policies_.find(view == s->page_ ? "main" : "web");
  std::string uri = str_or_empty(webkit_web_view_get_uri(view));
  if (it != s->policies_.end() && it->second && it->second(uri))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// For tests and screenshots.

GtkWindow* main_window(Shell& shell) {
  auto& s = static_cast<GtkShell&>(shell);
  return s.window_ ? GTK_WINDOW(s.window_) : nullptr;
}
WebKitWebView* page_view(Shell& shell) { return static_cast<GtkShell&>(shell).page_; }
WebKitWebView* home_view(Shell& shell) { return static_cast<GtkShell&>(shell).home_; }

bool save_window_png(Shell& shell, const std::string& path) {
  GtkWindow* window = main_window(shell);
  if (!window) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return false;
  GObjectRef<GdkPixbuf> pixbuf(
      gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)));
  if (!pixbuf) return false;
  return gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", nullptr, nullptr);
}

}  // namespace vornix::shell::gtk
