#pragma once
// What start-up and the set-up hook call in the rest of the program. default_app_hooks() wires the
// ones the app layer has; the program adds the command table and the subsystems' modules. An
// empty member means "not in this build" and is skipped.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "base/settings.hpp"
#include "shell/application.hpp"
#include "shell/bridge.hpp"
#include "shell/opener.hpp"
#include "shell/state_registry.hpp"
#include "shell/web_views.hpp"

namespace vornix::app {

struct AppHooks {
  // The application handle that the app's logic and the commands work through; one per
  // application, made on first use. It carries the settings read at start-up.
  std::function<AppHandle(shell::Application&)> app_handle;

  // Start-up, before the window: registers the shared state objects, empty, in their order.
  std::function<void(shell::StateRegistry&)> register_states;
  // The command table: one page call (name, args JSON object text) answered through reply.
  std::function<void(shell::Application&, const std::string& name, const std::string& args_json, shell::Reply)>
      dispatch_command;
  // The command-line self-test: the whole argument list, program path first; the exit code.
  std::function<int(const std::vector<std::string>& args)> run_self_test;

  // The origin that applies when no open link has chosen one (required).
  std::function<std::string()> default_server_url;
  std::function<void(shell::Application&, const std::string& server)> start_home_probe;
  std::function<void(shell::Application&, const std::string& link, bool from_home_view)> handle_open_link;
  std::function<void(shell::Application&, const std::string& payload_json)> on_deep_link_event;

  // Handlers of the two web views (the home view's and the page view's, and the shared downloads).
  std::function<shell::HomeViewHandlers(shell::Application&)> home_view_handlers;
  std::function<shell::PageViewHandlers(shell::Application&)> page_view_handlers;
  std::function<shell::DownloadHandlers(shell::Application&)> download_handlers;
  // Whether the home view, showing `url`, may use the camera, microphone, clipboard and the like.
  std::function<bool(shell::Application&, const std::string& url)> home_permission_allowed;

  // Once the window is set up: the subsystems' start-time work (the update check among them).
  std::function<void(shell::Application&)> on_started;
  // The shell's run events (exit requested, exit) for the subsystems, main thread.
  std::function<void(shell::Application&, shell::RunEvent)> on_run_event;
};

// The app layer's hooks with the program's settings, over the given opener (the system's in the
// program, a fake in tests).
AppHooks default_app_hooks(std::shared_ptr<const Settings> settings, shell::Opener opener = shell::system_opener());

}  // namespace vornix::app
