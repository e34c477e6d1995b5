#pragma once
// The terminal commands in the program: the table's PtyState, the services of the runtimes for
// pty_spawn, and the four command bodies given to the dispatcher.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "command/dispatcher.hpp"
#include "pty/pty_commands.hpp"

namespace vornix::pty {

// The object to register at start-up as the program's app::PtyState: the command table looks the
// terminals up under that type, and the bodies below use it as a pty::PtyState.
struct RegisteredPtyState : app::PtyState, PtyState {};
std::shared_ptr<app::PtyState> make_registered_pty_state();

// pty_spawn's services from the folders and the runtimes. `resource_folder` asks the shell for the
// program's resource folder (none when it cannot tell).
PtySpawnServices runtime_spawn_services(std::function<std::optional<std::filesystem::path>()> resource_folder);

// Gives the dispatcher the bodies of pty_spawn, pty_write, pty_resize and pty_kill.
void register_pty_commands(command::Dispatcher& dispatcher, PtySpawnServices services);

}  // namespace vornix::pty
