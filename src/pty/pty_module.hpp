#pragma once
// The terminals' module: the PtyState, the services of the runtimes for pty_spawn, and the four
// command bodies given to the dispatcher.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "command/module.hpp"
#include "pty/pty_commands.hpp"

namespace vornix::pty {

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
