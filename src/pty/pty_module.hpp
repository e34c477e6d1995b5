#pragma once
// The terminals' module: the PtyState, the services of the runtimes for pty_spawn, and the four
// command bodies given to the dispatcher.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/settings.hpp"
#include "command/module.hpp"
#include "pty/pty_commands.hpp"

namespace vornix::pty {

// The terminal's shell environment for `activity` over the runtimes at `runtimes_root`: the
// program's environment with the runtimes' child environment set over it, the user's home, the
// system's bash, and the system's PATH for bash's start-up.
ShellEnvironment runtime_shell_environment(const std::filesystem::path& runtimes_root,
                                           const std::filesystem::path& activity, const Settings& settings);

// pty_spawn's services for one call, from the calling application's handle.
using SpawnServicesFor = std::function<PtySpawnServices(const app::AppHandle&)>;

// The program's services: the folders of the handle's settings and the runtimes.
// `resource_folder` asks the shell for the program's resource folder (none when it cannot tell).
SpawnServicesFor runtime_spawn_services(std::function<std::optional<std::filesystem::path>()> resource_folder);

// Gives the dispatcher the bodies of pty_spawn, pty_write, pty_resize and pty_kill.
void register_pty_commands(command::Dispatcher& dispatcher, SpawnServicesFor services);

// The module: registers PtyState and provides the four commands over `services`. (A shell left
// open at exit gets its hang-up when the process ends and the pty closes.)
std::shared_ptr<command::Module> pty_module(SpawnServicesFor services);

}  // namespace vornix::pty
