#pragma once
// What start-up and the set-up hook call in the other subsystems. Each member is one function of
// another part of the program; default_app_hooks() wires the ones the app layer has, and the
// program adds the command table. An empty member means "not in this build" and is skipped.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "base/result.hpp"
#include "shell/application.hpp"
#include "shell/bridge.hpp"
#include "shell/opener.hpp"
#include "shell/web_views.hpp"

namespace vornix::app {

struct AppHooks {
  // The application handle that the app's logic and the commands work through; one per
  // application, made on first use.
  std::function<AppHandle(shell::Application&)> app_handle;

  // The terminals' shared state object, as the terminal subsystem needs it registered.
  std::function<std::shared_ptr<PtyState>()> make_pty_state;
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

  std::function<std::optional<std::string>()> update_endpoint;
  std::function<void(shell::Application&, std::string endpoint)> spawn_update_checker;  // runs for the process's life
  std::function<Result<void>(const PendingUpdate&)> install_update;
  std::function<void(DevServer&)> stop_dev_server;
  // The event log's writer (append_log_line).
  std::function<void(const std::string&)> log_line;
};

// The app layer's hooks over the given opener (the system's in the program, a fake in tests).
AppHooks default_app_hooks(shell::Opener opener = shell::system_opener());

}  // namespace vornix::app
