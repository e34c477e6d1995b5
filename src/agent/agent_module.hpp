#pragma once
// The agent's module: AgentState and the chat commands.
#include <memory>

#include "agent/run/run_request.hpp"
#include "command/module.hpp"

namespace vornix::agent {

std::shared_ptr<command::Module> agent_module();
// With the services its runs use (tests hand in their own).
std::shared_ptr<command::Module> agent_module(RunServices services);

}  // namespace vornix::agent
