#pragma once
// The program's hooks: the app layer's, plus the subsystems' modules: their state objects, the
// command table with their bodies, their start and exit work.
#include "app/app_hooks.hpp"
#include "command/module.hpp"

namespace vornix::wiring {

// Hooks with the program's settings over the given modules (the program's own by default).
app::AppHooks program_hooks(std::shared_ptr<const Settings> settings, shell::Opener opener = shell::system_opener());
app::AppHooks program_hooks(std::shared_ptr<const Settings> settings, shell::Opener opener,
                            command::ModuleList modules);

}  // namespace vornix::wiring
