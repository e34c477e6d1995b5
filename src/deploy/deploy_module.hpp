#pragma once
// The deploy module: DeployState and the deploy commands.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "command/module.hpp"
#include "deploy/deploy_state.hpp"

namespace vornix::deploy {

struct DeployHooks {
  // The shell's resources folder; empty or none: the runtimes are looked up as usual.
  std::function<std::optional<std::filesystem::path>()> resource_folder;
  TeamLink team;
};

std::shared_ptr<command::Module> deploy_module(DeployHooks hooks = {});

}  // namespace vornix::deploy
