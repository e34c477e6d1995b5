/*
 * Builds the hook table that connects the shell's callbacks to the app's logic. The hooks that
 * need an application handle fetch it from one shared cell, which makes it on first use and then
 * hands out copies. The view and download handlers keep such a copy, so they need no further
 * lookup when an event arrives. The state, command, start and run-event hooks stay empty here for
 * the program to fill.
 */
#include "app/app_hooks.hpp"

#include <cstdio>
#include <mutex>

#include "app/event_log.hpp"
#include "app/home_view.hpp"
#include "app/open_link.hpp"
#include "app/origin.hpp"
#include "app/shell_port.hpp"
#include "platform/folders.hpp"

namespace vornix::app {
namespace {

// One handle per application, made on first use from whichever thread asks first.
class HandleCell {
 public:
  HandleCell(std::shared_ptr<const Settings> settings, shell::Opener opener)
      : settings_(std::move(settings)), opener_(std::move(opener)) {}
  // The lock is held while the handle is made, so two threads asking at once cannot build two.
  // Only the latest application is remembered: another address replaces the handle, while copies
  // already given out stay valid.
  AppHandle get(shell::Application& app) {
    std::lock_guard lock(mutex_);
    if (app_ != &app) {
      // The data folder is worked out once, here, and captured by value, so the log function does
      // not depend on the cell.
      LogFn log = [data = platform::data_dir(*settings_)](std::string_view line) { append_log_line(data, line); };
      handle_ = make_app_handle(app, opener_, std::move(log), settings_);
      app_ = &app;
    }
    return handle_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const Settings> settings_;
  shell::Opener opener_;
  shell::Application* app_ = nullptr;
  AppHandle handle_;
};

// Each lambda owns a copy of the handle, which shares the state behind it, so the handlers may
// outlive the reference passed in.
shell::HomeViewHandlers home_handlers(const AppHandle& app) {
  const LogFn log = app.log;
  shell::HomeViewHandlers h;
  h.on_load = [app, log](shell::LoadEvent e, const std::string& url) {
    home_page_loaded(app, log, e == shell::LoadEvent::Started ? PageLoad::started : PageLoad::finished, url);
  };
  // The error text is dropped; only the address and the fact of failure go on to the page-load
  // logic.
  h.on_load_failed = [app, log](const std::string& url, const std::string&) {
    home_page_loaded(app, log, PageLoad::failed, url);
  };
  h.error_page = [app](const std::string& url) { return home_error_page(app, url); };
  h.on_navigation = [app, log](const std::string& url) {
    return home_navigation(app, log, url) == Navigation::cancel ? shell::NavigationVerdict::Cancel
                                                                : shell::NavigationVerdict::Allow;
  };
  h.on_new_window = [app, log](const std::string& url) { home_new_window(app, log, url); };
  return h;
}

shell::DownloadHandlers download_handlers(const AppHandle& app) {
  shell::DownloadHandlers h;
  h.on_requested = [app](shell::DownloadRequest& r) { download_requested(app, r.url, r.destination); };
  h.on_finished = [app](const shell::DownloadFinish& f) {
    std::optional<std::filesystem::path> destination;
    if (f.destination) destination = *f.destination;
    download_finished(app, f.url, destination, f.success);
  };
  return h;
}

// Compares whole normalised origins, so the page's path plays no part. An address without a valid
// origin is refused. The current server is asked for at each call, and the settings' list is tried
// only when that does not match.
bool permission_allowed(const AppHandle& app, const std::string& url) {
  auto origin = normalize_origin(url);
  if (!origin) return false;
  if (*origin == server_origin(app)) return true;
  for (const auto& server : allowed_servers(*app.settings))
    if (*origin == server) return true;
  return false;
}

}  // namespace

AppHooks default_app_hooks(std::shared_ptr<const Settings> settings, shell::Opener opener) {
  // The cell and the server hook dereference the settings, so null must be replaced before either
  // captures them.
  if (!settings) settings = unset_settings();
  // Shared because std::function needs copyable captures and the cell holds a mutex; every hook
  // that captures it, and every copy of the table, thus gets the same handle.
  auto cell = std::make_shared<HandleCell>(settings, std::move(opener));
  AppHooks h;
  h.app_handle = [cell](shell::Application& app) { return cell->get(app); };
  // Exit code 1 makes a self-test request count as failed, not passed, when no test replaces this
  // hook.
  h.run_self_test = [](const std::vector<std::string>&) {
    std::fprintf(stderr, "Vornix self-test: this build has no self-test.\n");
    return 1;
  };
  h.default_server_url = [settings] { return default_server_url(*settings); };
  h.start_home_probe = [cell](shell::Application& app, const std::string& server) {
    start_home_probe(cell->get(app), server);
  };
  h.handle_open_link = [cell](shell::Application& app, const std::string& link, bool from_home_view) {
    auto handle = cell->get(app);
    handle_open_link(handle, link, from_home_view, handle.log);
  };
  h.on_deep_link_event = [cell](shell::Application& app, const std::string& payload) {
    on_deep_link_event(cell->get(app), payload);
  };
  h.home_view_handlers = [cell](shell::Application& app) { return home_handlers(cell->get(app)); };
  h.page_view_handlers = [cell](shell::Application& app) {
    shell::PageViewHandlers p;
    p.on_new_window = [handle = cell->get(app)](const std::string& url) { open_new_window_outside(handle, url); };
    return p;
  };
  h.download_handlers = [cell](shell::Application& app) { return download_handlers(cell->get(app)); };
  h.home_permission_allowed = [cell](shell::Application& app, const std::string& url) {
    return permission_allowed(cell->get(app), url);
  };
  return h;
}

}  // namespace vornix::app
