// The home view: the platform's site in a view of its own over the page view, placed by the
// program, with its loads reported without WebKit's stale or error-page loads.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "shell/gtk/gtk_shell_impl.hpp"

namespace vornix::shell::gtk {

Result<void> GtkShell::add_home_view(HomeViewEntry entry) {
  if (!overlay_) return fail("no main window");
  if (home_) return fail("the home view exists already");
  home_handlers_ = std::move(entry.handlers);
  // Its own content manager: no bridge handler is visible to the platform's pages.
  GObjectRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (!entry.start_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(entry.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  home_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content.get(), nullptr));
  g_signal_connect(home_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(home_, "permission-request", G_CALLBACK(&GtkShell::on_permission), this);
  g_signal_connect(home_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  g_signal_connect(home_, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), this);
  home_rect_ = entry.bounds;
  home_added_ = true;
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), GTK_WIDGET(home_));
  gtk_widget_show(GTK_WIDGET(home_));
  // The first load starts once the main loop runs again: a start-up link navigates the view right
  // after it is made, and a second load issued while WebKit still launches the view's first web
  // process could leave the view with neither page, never finishing nor failing.
  home_pending_url_ = entry.url;
  post_to_self([this] {
    if (!home_ || !home_pending_url_) return;
    const std::string url = *std::exchange(home_pending_url_, std::nullopt);
    webkit_web_view_load_uri(home_, url.c_str());
  });
  return {};
}

void GtkShell::navigate_home(const std::string& url) {
  if (!home_) return;
  if (home_pending_url_) home_pending_url_ = url;
  else webkit_web_view_load_uri(home_, url.c_str());
}

std::string GtkShell::home_url() const {
  if (!home_) return {};
  return home_pending_url_ ? *home_pending_url_ : str_or_empty(webkit_web_view_get_uri(home_));
}

void GtkShell::set_home_visible(bool visible) {
  if (home_) gtk_widget_set_visible(GTK_WIDGET(home_), visible);
}

bool GtkShell::home_visible() const { return home_ && gtk_widget_get_visible(GTK_WIDGET(home_)); }

void GtkShell::set_home_position(double x, double y) {
  home_rect_.x = x;
  home_rect_.y = y;
  if (overlay_) gtk_widget_queue_resize(overlay_);
}

void GtkShell::set_home_size(double width, double height) {
  home_rect_.width = width;
  home_rect_.height = height;
  if (overlay_) gtk_widget_queue_resize(overlay_);
}

gboolean GtkShell::on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* alloc, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (widget != GTK_WIDGET(s->home_)) return FALSE;
  const Rect& r = s->home_rect_;
  alloc->x = static_cast<int>(std::lround(r.x));
  alloc->y = static_cast<int>(std::lround(r.y));
  alloc->width = std::max(0, static_cast<int>(std::lround(r.width)));
  alloc->height = std::max(0, static_cast<int>(std::lround(r.height)));
  return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  std::string uri = str_or_empty(webkit_web_view_get_uri(view));
  if (event == WEBKIT_LOAD_STARTED) {
    s->home_failed_ = false;
    s->home_became_download_ = false;
    s->home_committed_ = false;
    s->home_started_uri_ = uri;
    s->home_in_error_page_ = std::exchange(s->home_error_page_next_, false);
    if (s->home_in_error_page_) return;
    if (s->home_handlers_.on_load) s->home_handlers_.on_load(LoadEvent::Started, uri);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    s->home_committed_ = true;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (s->home_failed_ || s->home_became_download_ || s->home_in_error_page_) {
      s->home_failed_ = false;
      s->home_became_download_ = false;
      s->home_in_error_page_ = false;
      return;
    }
    // Ended without its page: not committed, or "about:blank" in place of the address asked for.
    const auto blank = [](const std::string& u) { return u.rfind("about:", 0) == 0; };
    if (!s->home_committed_ || (blank(uri) && !blank(s->home_started_uri_))) {
      if (!s->home_load_failed(s->home_started_uri_, "the load ended before it started", false))
        s->home_error_page_next_ = false;
      return;
    }
    if (s->home_handlers_.on_load) s->home_handlers_.on_load(LoadEvent::Finished, uri);
  }
}

gboolean GtkShell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  s->home_failed_ = true;
  // A navigation that turned into a download is stopped this way; the download reports itself.
  if (error && g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  const bool cancelled = error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  return s->home_load_failed(str_or_empty(uri), error ? error->message : "", cancelled) ? TRUE : FALSE;
}

bool GtkShell::home_load_failed(const std::string& address, const char* message, bool cancelled) {
  // For failures but a cancel, an error page is loaded under the failed address (the program's,
  // else WebKit's own); that load is not the server answering.
  if (!cancelled) home_error_page_next_ = true;
  if (home_handlers_.on_load_failed) home_handlers_.on_load_failed(address, message);
  if (cancelled || !home_handlers_.error_page || !home_) return false;
  const std::string html = home_handlers_.error_page(address);
  if (html.empty()) return false;
  webkit_web_view_load_alternate_html(home_, html.c_str(), address.c_str(), nullptr);
  return true;
}

}  // namespace vornix::shell::gtk
