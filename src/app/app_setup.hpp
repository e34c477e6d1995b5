#pragma once
// The set-up hook: the main window with the page, the home view below the bar, the layout rule,
// the permission policy, the link-scheme registration, start-up links and the update check.
#include <optional>
#include <string>
#include <vector>

#include "app/app_hooks.hpp"
#include "base/result.hpp"
#include "shell/application.hpp"
#include "shell/shell.hpp"

namespace vornix::app {

inline constexpr double BAR_HEIGHT = 44;
inline constexpr const char* kProductName = "Vornix";
inline constexpr const char* kLinkScheme = "vornix";

// Runs in the home view's main frame at the start of every document.
std::string home_start_script();

shell::WindowEntry main_window_entry();

// Run once on the main thread when the event loop is ready. An error ends the program.
Result<void> app_setup(shell::Application& app, const AppHooks& hooks);

// The home view's rectangle for a window of physical inner size (width, height) at `scale`.
shell::Rect home_view_bounds_for(double scale, double width, double height);
std::optional<shell::Rect> home_view_bounds(const shell::WebViews& views);
void layout_home_view(shell::Application& app);
void on_main_window_event(shell::Application& app, shell::WindowEvent event);
// Installs the permission policy of the view `label` ("main" or "web").
void grant_permission_requests(shell::Application& app, const AppHooks& hooks, const std::string& label);

// The running executable's path (/proc/self/exe).
std::string program_path();

// The package's launcher, in the system's applications folder.
inline constexpr const char* kSystemDesktopEntry = "vornix.desktop";
// The menu entry's icon, below the install folder.
inline constexpr const char* kMenuIcon = "resources/icons/vornix-256.png";

// The link handler at start: left to the system's launcher when that starts `program` (a per-user
// registration of it is removed), else registered for this user (failures are ignored).
void register_links(const std::string& program, const std::vector<std::string>& schemes, const Settings& settings);

}  // namespace vornix::app
