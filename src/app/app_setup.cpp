/*
 * Brings up the desktop window: app_setup creates the main window, places the home view under the
 * bar, and then connects layout, permissions and links. The order matters, since later steps use
 * the views that earlier ones made. A failure to create a view or form the home address ends
 * set-up with an error, while link registration may fail unnoticed. After set-up, resize and scale
 * events run the same layout calculation that gave the home view its first bounds.
 */
#include "app/app_setup.hpp"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "app/origin.hpp"
#include "base/build_version.hpp"
#include "build_config.hpp"
#include "net/url.hpp"
#include "platform/folders.hpp"
#include "shell/deep_links.hpp"
#include "shell/scheme_registration.hpp"

namespace vornix::app {

// The version goes between single quotes without escaping, so it must contain no quote or
// backslash. Access to localStorage can throw on some documents, hence the try block.
std::string home_start_script() {
  return std::string("window.__VORNIX_DESKTOP__ = Object.freeze({ version: '") + build::version() +
         "' });try { localStorage.setItem('theme', 'light') } catch (e) {}";
}

shell::WindowEntry main_window_entry() {
  shell::WindowEntry e;
  e.label = "main";
  e.page = "index.html";
  e.title = kProductName;
  e.width = 1100;
  e.height = 720;
  e.min_width = 720;
  e.min_height = 480;
  return e;
}

std::string program_path() {
  std::vector<char> buf(4096);
  // readlink adds no terminating zero, so the string is built from the returned length. An error
  // gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

void register_links(const std::string& program, const std::vector<std::string>& schemes, const Settings& settings) {
  // Installed by the package manager: its system desktop entry handles the links, and one written
  // per user would outlive the package.
  if (shell::system_handles_links(kSystemDesktopEntry, program, settings.xdg_data_dirs.value_or(""))) {
    (void)shell::unregister_link_schemes(platform::kAppIdentifier, program, schemes, settings);
    return;
  }
  // The per-user install folder (it holds the updater's marker) is in the menu, with its icon.
  std::string icon;
  // For a program at /a/vornix, the marker is looked for in /a and the icon below it. Both must be
  // there, otherwise the icon stays empty; the error_code overloads turn a failed lookup into "not
  // there".
  const std::filesystem::path folder = std::filesystem::path(program).parent_path();
  std::error_code ec;
  if (!program.empty() && std::filesystem::exists(folder / ".vornix-install", ec) &&
      std::filesystem::is_regular_file(folder / kMenuIcon, ec))
    icon = (folder / kMenuIcon).string();
  (void)shell::register_link_schemes(platform::kAppIdentifier, kProductName, program, schemes, settings, icon);
}

// Converts physical pixels to logical ones before taking off the bar, which is measured in logical
// units. At scale 2, a 2200 by 1440 window gives 1100 by 676 at y 44; a height of 60 would give
// -14 and becomes 0.
shell::Rect home_view_bounds_for(double scale, double width, double height) {
  double h = height / scale - BAR_HEIGHT;
  if (!(h >= 0)) h = 0;  // also NaN
  return shell::Rect{0, BAR_HEIGHT, width / scale, h};
}

std::optional<shell::Rect> home_view_bounds(const shell::WebViews& views) {
  auto m = views.main_window_metrics();
  // A scale of zero or NaN is turned away here, before it is used as a divisor.
  if (!m || !(m->scale > 0)) return std::nullopt;
  return home_view_bounds_for(m->scale, m->width, m->height);
}

// Does nothing until the window, its metrics and the home view all exist, so an early window event
// has no effect.
void layout_home_view(shell::Application& app) {
  auto& views = app.views();
  if (!views.has_main_window()) return;
  auto bounds = home_view_bounds(views);
  if (!bounds) return;
  if (!views.has_home_view()) return;
  views.set_home_position(0, BAR_HEIGHT);
  views.set_home_size(bounds->width, bounds->height);
}

void on_main_window_event(shell::Application& app, shell::WindowEvent event) {
  if (event == shell::WindowEvent::Resized || event == shell::WindowEvent::ScaleChanged) layout_home_view(app);
}

void grant_permission_requests(shell::Application& app, const AppHooks& hooks, const std::string& label) {
  if (label == "main") {
    // The program's own page, and the frames it shows the student's app in.
    app.views().set_permission_policy(label, [](const std::string& url) {
      // The slash after the origin matters: without it, a longer host name that merely begins with
      // the same text would match too.
      return url.rfind(std::string(shell::kAssetOrigin) + "/", 0) == 0;
    });
  } else if (label == "web") {
    // The hook is copied because the policy outlives this call, so it must be set before set-up
    // runs. An empty hook refuses every request. The application is held by reference and must
    // outlive the view's policy.
    auto allowed = hooks.home_permission_allowed;
    app.views().set_permission_policy(label,
                                      [&app, allowed](const std::string& url) { return allowed && allowed(app, url); });
  }
}

Result<void> app_setup(shell::Application& app, const AppHooks& hooks) {
  auto& shell = app.shell();
  // 1. The main window and its page view.
  auto page = hooks.page_view_handlers ? hooks.page_view_handlers(app) : shell::PageViewHandlers{};
  auto downloads = hooks.download_handlers ? hooks.download_handlers(app) : shell::DownloadHandlers{};
  if (auto r = shell.create_main_window(main_window_entry(), page, downloads); !r) return r;

  // 2. The link scheme; failures are ignored.
  const auto settings = hooks.app_handle ? hooks.app_handle(app).settings : unset_settings();
  register_links(program_path(), app.deep_links().schemes(), *settings);

  // 3-5.
  if (!shell.has_main_window()) return fail("main window");
  // Without usable metrics the view starts at 800 by 600 below the bar; the layout call further
  // down corrects this once metrics are available.
  shell::Rect bounds = home_view_bounds(shell).value_or(shell::Rect{0, BAR_HEIGHT, 800, 600});
  const std::string server = hooks.default_server_url ? hooks.default_server_url() : default_server_url(*settings);
  const std::string home = server + std::string(kExplorerPath);
  // Parsed only as a check, before the view is created; the text itself is what gets loaded.
  if (!net::parse_url(home)) return fail("valid server url");

  // 6-7. The home view.
  shell::HomeViewEntry entry;
  entry.label = "web";
  entry.url = home;
  entry.start_script = home_start_script();
  entry.bounds = bounds;
  if (hooks.home_view_handlers) entry.handlers = hooks.home_view_handlers(app);
  if (auto r = shell.add_home_view(std::move(entry)); !r) return r;

  // 8.
  if (hooks.start_home_probe) hooks.start_home_probe(app, server);
  // 9-10.
  shell.listen_window_events([&app](shell::WindowEvent e) { on_main_window_event(app, e); });
  // Runs after the listener is in place, so a size change since the bounds were first calculated
  // is not missed.
  layout_home_view(app);
  // 11.
  for (const char* label : {"main", "web"}) {
    if ((std::string(label) == "main" && shell.has_main_window()) ||
        (std::string(label) == "web" && shell.has_home_view()))
      grant_permission_requests(app, hooks, label);
  }
  // 12. Start-up links, then 13. later ones.
  if (hooks.handle_open_link)
    for (const auto& link : app.deep_links().current()) hooks.handle_open_link(app, link, false);
  if (hooks.on_deep_link_event) {
    // Copied for the listener, which stays registered after this function and its reference to the
    // hooks are gone.
    auto on_event = hooks.on_deep_link_event;
    app.deep_links().listen([&app, on_event](const std::string& payload) { on_event(app, payload); });
  }
  // 14. The subsystems' start-time work (the update check runs on a thread of its own).
  if (hooks.on_started) hooks.on_started(app);
  return {};
}

}  // namespace vornix::app
