#pragma once
// The team's module: the TeamRegistry of the open activities and the team commands.
#include <memory>

#include "command/module.hpp"

namespace vornix::team {

std::shared_ptr<command::Module> team_module();

}  // namespace vornix::team
