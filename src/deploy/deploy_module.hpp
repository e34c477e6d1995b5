#pragma once
// The deploy module: DeployState and the deploy commands.
#include <memory>

#include "command/module.hpp"

namespace vornix::deploy {

std::shared_ptr<command::Module> deploy_module();

}  // namespace vornix::deploy
