#pragma once
// The agent's module: AgentState, the tool registry and the chat commands.
#include <memory>

#include "agent/run/run_request.hpp"
#include "agent/tools/tool_services.hpp"
#include "command/module.hpp"

namespace vornix::agent {

std::shared_ptr<command::Module> agent_module();
// With the services its runs use (tests hand in their own).
std::shared_ptr<command::Module> agent_module(RunServices services);
// And with what the tools reach above the agent (the program hands in the dev server's and the
// linked files' functions).
std::shared_ptr<command::Module> agent_module(RunServices services, tools::ToolServices tool_services);

}  // namespace vornix::agent
