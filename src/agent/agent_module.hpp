#pragma once
// The agent's module: AgentState and the chat commands this build has.
#include <memory>

#include "command/module.hpp"

namespace vornix::agent {

std::shared_ptr<command::Module> agent_module();

}  // namespace vornix::agent
