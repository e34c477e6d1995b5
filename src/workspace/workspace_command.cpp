/*
 * Connects the opening of the current activity to the command dispatcher. The module registers one
 * body; each call of it looks up the home state, takes the injected services or builds the
 * program's own from the calling application, and hands both to workspace_open, whose JSON text or
 * error goes back unchanged.
 */
#include "workspace/workspace_command.hpp"

#include "platform/folders.hpp"
#include "runtimes/prepare.hpp"

namespace vornix::workspace {
namespace fs = std::filesystem;

std::optional<CurrentActivity> read_current_project(const app::HomeState& state) {
  auto current = app::read_current(state);
  if (!current || !current->activity) return std::nullopt;
  return CurrentActivity{current->id, current->name, current->activity->id, current->activity->name};
}

OpenServices program_open_services(const app::AppHandle& app) {
  // The first two lambdas below each hold this shared pointer, so the settings live as long as the
  // services do, including the copies that travel into a pool job.
  std::shared_ptr<const Settings> settings = app.settings;
  return OpenServices{
      .workspace_root = [settings] { return platform::workspace_root(*settings); },
      .prepare_runtimes = [settings](const std::optional<fs::path>& hint, const fs::path& dir) -> Result<std::string> {
        auto info = runtimes::prepare_runtimes(hint, dir, *settings);
        if (!info) return fail(info.error());
        return runtimes::runtime_info_json(*info);
      },
      .log = [app](std::string_view line) { app.write_log(line); },
  };
}

command::CommandBody workspace_open_body(ResourceFolderFn resource_folder, std::optional<OpenServices> services) {
  return [resource_folder = std::move(resource_folder), services = std::move(services)](
             const app::AppHandle& app, const command::CommandArgs&) -> Result<std::string> {
    auto home = app.state<app::HomeState>();
    // Holds home by reference, which works because workspace_open calls the reader before this
    // body returns. Without a home state it answers none, and the opening then fails with
    // kNoOpenActivity.
    auto read = [&home]() -> std::optional<CurrentActivity> {
      return home ? read_current_project(*home) : std::nullopt;
    };
    OpenServices use = services ? *services : program_open_services(app);
    return workspace_open(read, resource_folder, use);
  };
}

namespace {

class WorkspaceModule : public command::Module {
 public:
  explicit WorkspaceModule(ResourceFolderFn resource_folder) : resource_folder_(std::move(resource_folder)) {}
  std::string_view name() const override { return "workspace"; }
  void provide_commands(command::Dispatcher& dispatcher) override {
    dispatcher.provide("workspace_open", workspace_open_body(resource_folder_));
  }

 private:
  ResourceFolderFn resource_folder_;
};

}  // namespace

std::shared_ptr<command::Module> workspace_module(ResourceFolderFn resource_folder) {
  return std::make_shared<WorkspaceModule>(std::move(resource_folder));
}

}  // namespace vornix::workspace
