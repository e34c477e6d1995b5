#pragma once
// The program's hooks: the app layer's, plus the command table with the bodies of every
// subsystem linked into this build.
#include "app/app_hooks.hpp"
#include "command/dispatcher.hpp"

namespace vornix::wiring {

// Gives the subsystems' commands their bodies.
void provide_commands(command::Dispatcher& dispatcher);

app::AppHooks program_hooks(shell::Opener opener = shell::system_opener());

}  // namespace vornix::wiring
