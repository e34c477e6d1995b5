#pragma once
// What the program asks of the two web views of the main window: the page view (label "main",
// the program's own page) and the home view (label "web", the platform's site below the bar).
// The GTK layer implements WebViews; the program's handlers are plain callbacks.
//
// Threads: every method of WebViews and every callback runs on the main (GTK) thread, except
// read_cookies_blocking, which is for other threads only.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vornix::shell {

// Logical pixels.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The main window's scale factor and inner (client) size in physical pixels.
struct WindowMetrics {
  double scale = 1;
  double width = 0, height = 0;
};

struct Cookie {
  std::string name, value, domain, path;
  bool secure = false, http_only = false;
};

enum class LoadEvent { Started, Finished };
enum class NavigationVerdict { Allow, Cancel };

// A download whose destination is being decided. `destination` starts as the path the view
// would use by default (the user's download folder and the proposed file name); a handler may
// replace it.
struct DownloadRequest {
  std::string url;
  std::string destination;
};

struct DownloadFinish {
  std::string url;
  std::optional<std::string> destination;
  bool success = false;
};

// Handlers of the home view. Any of them may be empty.
struct HomeViewHandlers {
  std::function<void(LoadEvent, const std::string& url)> on_load;
  std::function<void(const std::string& url, const std::string& error)> on_load_failed;
  // After on_load_failed, for a failure other than a cancel or a navigation that became a
  // download: the HTML shown in place of the engine's own error page ("" keeps the engine's).
  std::function<std::string(const std::string& url)> error_page;
  // Main-frame navigations only (sub-frames are always allowed).
  std::function<NavigationVerdict(const std::string& url)> on_navigation;
  // A request to open a new window (target=_blank, window.open). No window is ever created.
  std::function<void(const std::string& url)> on_new_window;
};

// Handlers of the page view.
struct PageViewHandlers {
  std::function<void(const std::string& url)> on_new_window;  // no window is ever created
};

// Downloads of either view (one set shared by both).
struct DownloadHandlers {
  std::function<void(DownloadRequest&)> on_requested;
  std::function<void(const DownloadFinish&)> on_finished;
};

// Decides a permission request (camera, microphone, location, clipboard, ...) of a view from the
// address its main frame shows; true grants it without asking.
using PermissionPolicy = std::function<bool(const std::string& view_url)>;

class WebViews {
 public:
  virtual ~WebViews() = default;

  virtual bool has_main_window() const = 0;
  virtual bool has_home_view() const = 0;
  // None when the window does not exist or its size or scale cannot be read.
  virtual std::optional<WindowMetrics> main_window_metrics() const = 0;

  virtual void navigate_home(const std::string& url) = 0;
  virtual std::string home_url() const = 0;  // "" before the first load
  virtual void set_home_visible(bool visible) = 0;
  virtual bool home_visible() const = 0;
  virtual void set_home_position(double x, double y) = 0;
  virtual void set_home_size(double width, double height) = 0;
  virtual Rect home_bounds() const = 0;

  virtual void set_permission_policy(const std::string& label, PermissionPolicy policy) = 0;

  // The cookies the views hold for `url` (HttpOnly included). `done` runs on the main thread.
  virtual void read_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) = 0;
};

// Runs f on the main thread (from any thread).
using MainThreadPoster = std::function<void(std::function<void()>)>;

// Reads cookies from a thread other than the main thread: posts the read to the main loop and
// waits at most `limit` (error "cookie read timed out"). Must not be called on the main thread.
Result<std::vector<Cookie>> read_cookies_blocking(WebViews& views, const MainThreadPoster& post,
                                                  const std::string& url, std::chrono::milliseconds limit);

// "name=value; name2=value2": a Cookie header value.
std::string cookie_header(const std::vector<Cookie>& cookies);

}  // namespace vornix::shell
