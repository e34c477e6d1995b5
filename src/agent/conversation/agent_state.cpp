/*
 * Defines AgentState's constructor and destructor where the JSON type is complete.
 */
#include "agent/conversation/agent_state.hpp"

#include <nlohmann/json.hpp>

namespace vornix::agent {

AgentState::AgentState() = default;
AgentState::~AgentState() = default;

}  // namespace vornix::agent
