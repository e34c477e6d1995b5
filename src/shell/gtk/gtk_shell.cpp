#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>

#include "base/pool.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gtk/gtk_shell_internal.hpp"

namespace vornix::shell {
namespace {

std::string str_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A file URI (as WebKit reports destinations) or a plain path, as a path.
std::string path_from_destination(const char* dest) {
  if (!dest) return {};
  if (starts_with(dest, "file:")) {
    if (char* p = g_filename_from_uri(dest, nullptr, nullptr)) {
      std::string out = p;
      g_free(p);
      return out;
    }
  }
  return dest;
}

// "name (1).ext" etc. so that a download does not fail on an existing file.
std::string unused_path(const std::string& dir, std::string name) {
  if (name.empty()) name = "download";
  std::string path = dir + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return path;
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int i = 1; i < 10000; ++i) {
    path = dir + "/" + stem + " (" + std::to_string(i) + ")" + ext;
    if (stat(path.c_str(), &st) != 0) return path;
  }
  return path;
}

class GtkShell;

// One page call waiting for its answer. WebKit objects are touched on the main thread only.
struct ReplyBox {
  GtkShell* shell;
  WebKitScriptMessageReply* reply;
  JSCContext* js;  // the page's script context, for making the answer value
  std::atomic<bool> answered{false};
  ~ReplyBox();
};

class GtkShell final : public Shell {
 public:
  GtkShell(ShellConfig config, CommandHandler commands)
      : config_(std::move(config)), commands_(std::move(commands)), token_(make_bridge_token()), command_thread_(1, 1) {}

  Result<void> init();

  // Shell
  void post_to_main(std::function<void()> f) override {
    auto* boxed = new std::function<void()>(std::move(f));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Result<void> create_main_window(const WindowEntry& entry, PageViewHandlers page, DownloadHandlers downloads) override;
  Result<void> add_home_view(HomeViewEntry entry) override;
  void listen_window_events(std::function<void(WindowEvent)> listener) override { window_listeners_.push_back(std::move(listener)); }
  void present_main_window() override {
    if (!window_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
  }
  void request_exit() override {
    post_to_main([this] { exit_requested(); });
  }
  int run(std::function<Result<void>()> setup, std::function<void(RunEvent)> on_event) override;

  // WebViews
  bool has_main_window() const override { return window_ != nullptr; }
  bool has_home_view() const override { return home_added_.load(); }
  std::optional<WindowMetrics> main_window_metrics() const override {
    if (!window_) return std::nullopt;
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    int scale = gtk_widget_get_scale_factor(window_);
    if (scale <= 0 || w <= 0 || h <= 0) return std::nullopt;
    // GTK 3 sizes are logical; the metrics are physical like the window system's.
    return WindowMetrics{static_cast<double>(scale), static_cast<double>(w) * scale, static_cast<double>(h) * scale};
  }
  void navigate_home(const std::string& url) override {
    if (home_) webkit_web_view_load_uri(home_, url.c_str());
  }
  std::string home_url() const override { return home_ ? str_or_empty(webkit_web_view_get_uri(home_)) : std::string(); }
  void set_home_visible(bool visible) override {
    if (home_) gtk_widget_set_visible(GTK_WIDGET(home_), visible);
  }
  bool home_visible() const override { return home_ && gtk_widget_get_visible(GTK_WIDGET(home_)); }
  void set_home_position(double x, double y) override {
    home_rect_.x = x;
    home_rect_.y = y;
    if (overlay_) gtk_widget_queue_resize(overlay_);
  }
  void set_home_size(double width, double height) override {
    home_rect_.width = width;
    home_rect_.height = height;
    if (overlay_) gtk_widget_queue_resize(overlay_);
  }
  Rect home_bounds() const override { return home_rect_; }
  void set_permission_policy(const std::string& label, PermissionPolicy policy) override { policies_[label] = std::move(policy); }
  void read_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) override;

  // EventSink
  void emit(std::string_view event, std::string payload_json) override {
    post_to_main([this, script = bridge_event_script(event, payload_json)] {
      if (page_)
        webkit_web_view_evaluate_javascript(page_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
  }

  // Signal handlers.
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* alloc, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_download_failed(WebKitDownload* download, GError*, gpointer);
  static void on_download_finished(WebKitDownload* download, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  void exit_requested() {
    if (exiting_) return;
    exiting_ = true;
    if (on_event_) on_event_(RunEvent::ExitRequested);
    gtk_main_quit();
  }
  void window_event(WindowEvent e) {
    auto listeners = window_listeners_;
    for (auto& l : listeners) l(e);
  }

  ShellConfig config_;
  CommandHandler commands_;
  std::string token_;
  ThreadPool command_thread_;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* page_ = nullptr;
  WebKitWebView* home_ = nullptr;
  Rect home_rect_;
  PageViewHandlers page_handlers_;
  HomeViewHandlers home_handlers_;
  DownloadHandlers download_handlers_;
  std::map<std::string, PermissionPolicy> policies_;
  std::vector<std::function<void(WindowEvent)>> window_listeners_;
  std::function<void(RunEvent)> on_event_;
  std::function<Result<void>()> setup_;
  bool exiting_ = false;
  std::thread::id main_thread_ = std::this_thread::get_id();  // the shell is made on the loop's thread
  std::atomic<bool> home_added_{false};  // read from other threads
  bool home_failed_ = false;  // a failed load is followed by a stale "finished"
  bool home_became_download_ = false;  // so is a navigation that turned into a download
  bool home_error_page_next_ = false;  // WebKit shows its error page for the failed address: a load of its own
  bool home_in_error_page_ = false;
  int last_width_ = -1, last_height_ = -1;
  bool configure_pending_ = false;
};

ReplyBox::~ReplyBox() {
  // Every call gets an answer, also one whose handler dropped its reply.
  WebKitScriptMessageReply* r = reply;
  JSCContext* ctx = js;
  bool done = answered.load();
  shell->post_to_main([r, ctx, done] {
    if (!done) webkit_script_message_reply_return_error_message(r, "no answer");
    webkit_script_message_reply_unref(r);
    g_object_unref(ctx);
  });
}

Result<void> GtkShell::init() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
  if (!config_.website_data_dir.empty()) {
    g_mkdir_with_parents(config_.website_data_dir.c_str(), 0700);
    g_mkdir_with_parents(config_.website_cache_dir.c_str(), 0700);
    data_manager_ = webkit_website_data_manager_new("base-data-directory", config_.website_data_dir.c_str(),
                                                    "base-cache-directory", config_.website_cache_dir.c_str(), nullptr);
  } else {
    data_manager_ = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  if (!config_.website_data_dir.empty()) {
    std::string cookies = config_.website_data_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager_),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  webkit_web_context_register_uri_scheme(context_, kAssetScheme, &GtkShell::on_asset_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  g_signal_connect(context_, "download-started", G_CALLBACK(&GtkShell::on_download_started), this);
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
  }
  return {};
}

void GtkShell::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  std::string uri = str_or_empty(webkit_uri_scheme_request_get_uri(request));
  std::optional<std::string> bytes;
  const AssetEntry* entry = nullptr;
  if (starts_with(uri, std::string(kAssetOrigin) + "/") && s->config_.assets) {
    if (auto path = asset_path_from_uri_path(uri.substr(std::string_view(kAssetOrigin).size()))) {
      entry = s->config_.assets->find(*path);
      if (entry) bytes = s->config_.assets->load(*path);
    }
  }
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* heap = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  std::string mime = entry->mime;
  if (auto semi = mime.find(';'); semi != std::string::npos) mime.resize(semi);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

gboolean GtkShell::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  std::string message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = str_or_empty(text);
    g_free(text);
  }
  // Only our page's main frame knows the token; the view must also still show our origin.
  std::string uri = s->page_ ? str_or_empty(webkit_web_view_get_uri(s->page_)) : std::string();
  auto call = parse_bridge_message(message, s->token_);
  if (!call || !starts_with(uri, std::string(kAssetOrigin) + "/") || !s->commands_) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  auto box = std::make_shared<ReplyBox>();
  box->shell = s;
  box->reply = webkit_script_message_reply_ref(reply);
  box->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  s->command_thread_.post([s, call = std::move(*call), box]() mutable {
    Reply answer = [s, box](Result<std::string> result) {
      if (box->answered.exchange(true)) return;
      std::string text = result ? bridge_answer_ok(*result) : bridge_answer_error(result.error());
      s->post_to_main([box, text = std::move(text)] {
        JSCValue* v = jsc_value_new_string(box->js, text.c_str());
        webkit_script_message_reply_return_value(box->reply, v);
        g_object_unref(v);
      });
    };
    try {
      s->commands_(call.name, call.args_json, answer);
    } catch (const std::exception& e) {
      answer(fail(e.what()));
    } catch (...) {
      answer(fail("command failed"));
    }
  });
  return TRUE;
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

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShell*>(self)->exit_requested();
  return TRUE;
}

gboolean GtkShell::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // The window's size is updated by GTK after this handler: look at it once the event is done.
  if (!s->configure_pending_) {
    s->configure_pending_ = true;
    s->post_to_main([s] {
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

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  std::string uri = str_or_empty(webkit_web_view_get_uri(view));
  if (event == WEBKIT_LOAD_STARTED) {
    s->home_failed_ = false;
    s->home_became_download_ = false;
    s->home_in_error_page_ = std::exchange(s->home_error_page_next_, false);
    if (s->home_in_error_page_) return;
    if (s->home_handlers_.on_load) s->home_handlers_.on_load(LoadEvent::Started, uri);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (s->home_failed_ || s->home_became_download_ || s->home_in_error_page_) {
      s->home_failed_ = false;
      s->home_became_download_ = false;
      s->home_in_error_page_ = false;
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
  // For other failures but a cancel, WebKit's own handler loads an error page under the failed
  // address; that load is not the server answering.
  if (!error || !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) s->home_error_page_next_ = true;
  if (s->home_handlers_.on_load_failed) s->home_handlers_.on_load_failed(str_or_empty(uri), error ? error->message : "");
  return FALSE;
}

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // The home view then reports "finished" for the page it still shows; that load did not happen.
  if (s->home_ && webkit_download_get_web_view(download) == s->home_) s->home_became_download_ = true;
  g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkShell::on_decide_destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(&GtkShell::on_download_failed), self);
  g_signal_connect(download, "finished", G_CALLBACK(&GtkShell::on_download_finished), self);
}

gboolean GtkShell::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = dir ? dir : g_get_home_dir();
  g_mkdir_with_parents(folder.c_str(), 0755);
  char* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
  std::string name = base;
  g_free(base);
  if (name == "." || name == ".." || name == "/") name = "download";
  DownloadRequest req{str_or_empty(webkit_uri_request_get_uri(webkit_download_get_request(download))), unused_path(folder, name)};
  if (s->download_handlers_.on_requested) s->download_handlers_.on_requested(req);
  char* uri = g_filename_to_uri(req.destination.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri ? uri : req.destination.c_str());
  g_free(uri);
  return TRUE;
}

void GtkShell::on_download_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), "vornix-failed", GINT_TO_POINTER(1));
}

void GtkShell::on_download_finished(WebKitDownload* download, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  DownloadFinish fin;
  fin.url = str_or_empty(webkit_uri_request_get_uri(webkit_download_get_request(download)));
  if (const char* dest = webkit_download_get_destination(download)) fin.destination = path_from_destination(dest);
  fin.success = g_object_get_data(G_OBJECT(download), "vornix-failed") == nullptr;
  if (s->download_handlers_.on_finished) s->download_handlers_.on_finished(fin);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s->config_.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(s->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_create_web_view), self);
}

WebKitWebView* GtkShell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->page_;
}

Result<void> GtkShell::create_main_window(const WindowEntry& entry, PageViewHandlers page, DownloadHandlers downloads) {
  if (window_) return fail("the main window exists already");
  page_handlers_ = std::move(page);
  download_handlers_ = std::move(downloads);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::vornixBridge", G_CALLBACK(&GtkShell::on_bridge_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr)) {
    g_object_unref(content);
    return fail("cannot register the page bridge");
  }
  std::string script = bridge_user_script(token_, config_.version);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  page_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       "is-controlled-by-automation", config_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_signal_connect(page_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(page_, "permission-request", G_CALLBACK(&GtkShell::on_permission), this);
  if (config_.automation) {
    // A driver ends its session by closing the page; that ends the program like closing the window.
    g_signal_connect(page_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<GtkShell*>(self)->request_exit(); }),
                     this);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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

  if (std::getenv("VORNIX_STARTUP_TRACE")) {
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

Result<void> GtkShell::add_home_view(HomeViewEntry entry) {
  if (!overlay_) return fail("no main window");
  if (home_) return fail("the home view exists already");
  home_handlers_ = std::move(entry.handlers);
  // Its own content manager: no bridge handler is visible to the platform's pages.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!entry.start_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(entry.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  home_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(home_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(home_, "permission-request", G_CALLBACK(&GtkShell::on_permission), this);
  g_signal_connect(home_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  g_signal_connect(home_, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), this);
  home_rect_ = entry.bounds;
  home_added_ = true;
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), GTK_WIDGET(home_));
  gtk_widget_show(GTK_WIDGET(home_));
  webkit_web_view_load_uri(home_, entry.url.c_str());
  return {};
}

void GtkShell::read_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  using Done = std::function<void(Result<std::vector<Cookie>>)>;
  auto* boxed = new Done(std::move(done));
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data_manager_);
  webkit_cookie_manager_get_cookies(
      manager, url.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error) {
          std::string text = error->message;
          g_error_free(error);
          (*callback)(fail(text));
          return;
        }
        std::vector<Cookie> cookies;
        for (GList* l = list; l; l = l->next) {
          auto* c = static_cast<SoupCookie*>(l->data);
          cookies.push_back(Cookie{str_or_empty(soup_cookie_get_name(c)), str_or_empty(soup_cookie_get_value(c)),
                                   str_or_empty(soup_cookie_get_domain(c)), str_or_empty(soup_cookie_get_path(c)),
                                   soup_cookie_get_secure(c) != FALSE, soup_cookie_get_http_only(c) != FALSE});
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        (*callback)(std::move(cookies));
      },
      boxed);
}

int GtkShell::run(std::function<Result<void>()> setup, std::function<void(RunEvent)> on_event) {
  setup_ = std::move(setup);
  on_event_ = std::move(on_event);
  post_to_main([this] {
    if (setup_) {
      auto r = setup_();
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
    if (on_event_) on_event_(RunEvent::Ready);
  });
  gtk_main();
  if (on_event_) on_event_(RunEvent::Exit);
  return 0;
}

}  // namespace

Result<std::unique_ptr<Shell>> make_gtk_shell(ShellConfig config, CommandHandler commands) {
  auto shell = std::make_unique<GtkShell>(std::move(config), std::move(commands));
  if (auto r = shell->init(); !r) return fail(r.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

namespace gtk {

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
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  if (!pixbuf) return false;
  gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

}  // namespace gtk
}  // namespace vornix::shell
