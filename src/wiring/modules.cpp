#include "wiring/modules.hpp"

#include "agent/agent_module.hpp"
#include "command/home_module.hpp"
#include "deploy/deploy_module.hpp"
#include "dev/dev_module.hpp"
#include "dev/typescript_diagnostics.hpp"
#include "gitsync/gitsync_module.hpp"
#include "links/copy_linked_file.hpp"
#include "links/linked_files_tool.hpp"
#include "links/links_module.hpp"
#include "pty/pty_module.hpp"
#include "runtimes/runtimes_module.hpp"
#include "team/team_module.hpp"
#include "update/update_module.hpp"
#include "wiring/deploy_team_link.hpp"
#include "workspace/workspace_command.hpp"

namespace vornix::wiring {

command::ModuleList program_modules() {
  // The shell has no resource folder of its own: the runtimes are looked up beside the program.
  auto no_resource_folder = [] { return std::optional<std::filesystem::path>(); };
  // The agent's tools reach the TypeScript diagnostics (dev) and the two tools that read and copy
  // linked files (links), which sit above them.
  agent::tools::ToolServices tool_services{
      .tsserver_diagnostics =
          [](const auto& dir, const auto& root, const auto& files, const Settings& settings) {
            return dev::typescript_diagnostics(dir, root, files, settings);
          },
      .linked_files = links::linked_files_call,
      .copy_linked_file = links::copy_linked_file,
  };
  // A restart after an update ends the run the way the window's close would: every module's on_exit.
  auto ending = std::make_shared<std::vector<std::weak_ptr<command::Module>>>();
  update::UpdateServices update_services;
  update_services.exit_cleanup = [ending](const app::AppHandle& handle) {
    for (const auto& m : *ending)
      if (auto module = m.lock()) module->on_exit(handle);
  };
  command::ModuleList list = {
      update::update_module(std::move(update_services)),
      pty::pty_module(pty::runtime_spawn_services(no_resource_folder)),
      command::home_module(),
      workspace::workspace_module(no_resource_folder),
      runtimes::runtimes_module(),
      agent::agent_module(agent::program_run_services(), std::move(tool_services)),
      team::team_module(),
      dev::dev_module(),
      deploy::deploy_module({no_resource_folder, deploy_team_link()}),
      links::links_module([dialog = shell::gtk_file_dialog()](const app::AppHandle&) { return dialog; }),
      gitsync::gitsync_module(),
  };
  ending->assign(list.begin(), list.end());
  return list;
}

}  // namespace vornix::wiring
