#pragma once
// The workspace module: the workspace_open command as the dispatcher runs it.
#include <filesystem>
#include <functional>
#include <optional>

#include "app/home_state.hpp"
#include "command/module.hpp"
#include "workspace/workspace_open.hpp"

namespace vornix::workspace {

// The current project with its activity, copied under the home state's lock; none when no
// project is current, it has no activity, or the lock is broken.
std::optional<CurrentActivity> read_current_project(const app::HomeState& state);

// The program's own services for the calling application: the workspace root and the runtime
// preparation of its settings, and its event log.
OpenServices program_open_services(const app::AppHandle& app);

// The shell's resource folder, or none when the shell cannot tell it.
using ResourceFolderFn = std::function<std::optional<std::filesystem::path>()>;

// The body of workspace_open; `services` defaults to the program's own (tests hand in fakes).
command::CommandBody workspace_open_body(ResourceFolderFn resource_folder,
                                         std::optional<OpenServices> services = std::nullopt);

// Provides workspace_open; the workspace has no state object of its own.
std::shared_ptr<command::Module> workspace_module(ResourceFolderFn resource_folder);

}  // namespace vornix::workspace
