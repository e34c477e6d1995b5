#pragma once
// The program's own commands: the view, the home page, the open project, open links and the
// page's log lines, with the home state they share.
#include <memory>

#include "command/module.hpp"

namespace vornix::command {

std::shared_ptr<Module> home_module();

}  // namespace vornix::command
