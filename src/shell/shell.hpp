#pragma once
// The web-view application shell: one main window with the page view and the home view, the
// command bridge and the event loop. The GTK implementation is made by make_gtk_shell
// (shell/gtk/gtk_shell.hpp); nothing here includes GTK.
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/web_views.hpp"

namespace vornix::shell {

// Our own scheme for the page's assets (served from memory).
inline constexpr const char* kAssetScheme = "vxpage";
inline constexpr const char* kAssetOrigin = "vxpage://main";

struct ShellConfig {
  std::string product_name = "Vornix";
  std::string version;
  const AssetTable* assets = nullptr;
  std::string website_data_dir;   // cookies and site storage (persistent)
  std::string website_cache_dir;
  bool automation = false;        // let WebKitWebDriver drive the page view
  bool startup_trace = false;     // one line on stderr when the page has first loaded (benchmarks)
};

struct WindowEntry {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Vornix";
  int width = 1100, height = 720;
  int min_width = 720, min_height = 480;
};

struct HomeViewEntry {
  std::string label = "web";
  std::string url;
  std::string start_script;  // main frame only, at document start
  Rect bounds;
  HomeViewHandlers handlers;
};

enum class RunEvent { Ready, ExitRequested, Exit };
enum class WindowEvent { Resized, ScaleChanged, Moved, Other };

class Shell : public WebViews, public EventSink {
 public:
  // Any thread.
  virtual void post_to_main(std::function<void()> f) = 0;
  // True on the thread that runs the event loop.
  virtual bool on_main_thread() const = 0;

  // Main thread. The main window with its page view.
  virtual Result<void> create_main_window(const WindowEntry& entry, PageViewHandlers page,
                                          DownloadHandlers downloads) = 0;
  virtual Result<void> add_home_view(HomeViewEntry entry) = 0;
  virtual void listen_window_events(std::function<void(WindowEvent)> listener) = 0;
  virtual void present_main_window() = 0;  // un-minimise, then focus
  virtual void request_exit() = 0;

  // Runs the event loop: `setup` once when the loop is ready (an error ends the program), then
  // on_event for ExitRequested (window closed or exit asked) and Exit (loop stopped). Returns the
  // process exit code.
  virtual int run(std::function<Result<void>()> setup, std::function<void(RunEvent)> on_event) = 0;
};

}  // namespace vornix::shell
