#pragma once
// The GTK shell's class, shared by its parts: the shell and its web context (gtk_shell.cpp), the
// page bridge (gtk_bridge.cpp), the window and its views' policies (gtk_window.cpp), the home view
// (gtk_home_view.cpp) and downloads (gtk_downloads.cpp). Everything here runs on the main thread
// unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/pool.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/shell.hpp"

namespace vornix::shell::gtk {

inline std::string str_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

inline bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Runs f on the main loop; from any thread. Needs no shell, so a late answer never touches one.
void post_to_main_loop(std::function<void()> f);

// Ends a request of our scheme with `body` as a 200 response of type `mime`. Main thread only.
void finish_with_body(WebKitURISchemeRequest* request, std::string body, const char* mime);

// The asset scheme's handler data (gtk_shell.cpp).
struct AssetSource;

class GtkShell final : public Shell {
 public:
  GtkShell(ShellConfig config, CommandHandler commands);
  ~GtkShell() override;

  Result<void> init();

  // Shell
  void post_to_main(std::function<void()> f) override { post_to_main_loop(std::move(f)); }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Result<void> create_main_window(const WindowEntry& entry, PageViewHandlers page, DownloadHandlers downloads) override;
  Result<void> add_home_view(HomeViewEntry entry) override;
  void listen_window_events(std::function<void(WindowEvent)> listener) override {
    window_listeners_.push_back(std::move(listener));
  }
  void present_main_window() override;
  void request_exit() override {
    post_to_self([this] { exit_requested(); });
  }
  int run(std::function<Result<void>()> setup, std::function<void(RunEvent)> on_event) override;

  // WebViews
  bool has_main_window() const override { return window_ != nullptr; }
  bool has_home_view() const override { return home_added_.load(); }
  std::optional<WindowMetrics> main_window_metrics() const override;
  void navigate_home(const std::string& url) override;
  std::string home_url() const override;
  void set_home_visible(bool visible) override;
  bool home_visible() const override;
  void set_home_position(double x, double y) override;
  void set_home_size(double width, double height) override;
  Rect home_bounds() const override { return home_rect_; }
  void set_permission_policy(const std::string& label, PermissionPolicy policy) override {
    policies_[label] = std::move(policy);
  }
  void read_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) override;

  // EventSink
  void emit(std::string_view event, std::string payload_json) override;

  // The page view's content manager with the bridge's start script (gtk_bridge.cpp).
  GObjectRef<WebKitUserContentManager> make_bridge_content();

  // A call from the page: a request to the asset scheme's bridge path (gtk_bridge.cpp).
  void on_bridge_request(WebKitURISchemeRequest* request);

  // Signal handlers.
  static gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* alloc, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  // A failed load of the home view: the handlers hear of it, and an error page is shown unless
  // the load was cancelled. True when the program's error page is loaded.
  bool home_load_failed(const std::string& address, const char* message, bool cancelled);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_download_failed(WebKitDownload* download, GError*, gpointer);
  static void on_download_finished(WebKitDownload* download, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  // Runs f on the main loop unless this shell is gone by then: for work that touches the shell.
  void post_to_self(std::function<void()> f) {
    post_to_main_loop([alive = std::weak_ptr<const bool>(alive_), f = std::move(f)] {
      if (!alive.expired()) f();
    });
  }
  void exit_requested();
  void window_event(WindowEvent e);

  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);  // expires with the shell
  ShellConfig config_;
  CommandHandler commands_;
  std::string token_;
  ThreadPool command_thread_;
  GObjectRef<WebKitWebsiteDataManager> data_manager_;
  GObjectRef<WebKitWebContext> context_;
  // The widgets belong to the window (a toplevel GTK keeps alive until it is destroyed).
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* page_ = nullptr;
  AssetSource* asset_source_ = nullptr;  // owned by the web context's scheme registration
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
  // A load refused before it reaches the network (a port WebKit blocks, such as 9) reports no
  // failure: it finishes uncommitted or on "about:blank". It is reported as failed here.
  bool home_committed_ = false;
  std::string home_started_uri_;
  std::optional<std::string> home_pending_url_;  // the first load, until the main loop starts it
  int last_width_ = -1, last_height_ = -1;
  bool configure_pending_ = false;
};

// Takes drags of files over the page view before WebKit does (gtk_drops.cpp).
void connect_file_drops(GtkShell* shell, GtkWidget* page);

}  // namespace vornix::shell::gtk
