#pragma once
// Guards of a run under way: cancelling, asking whether a run is cancelled or a conversation
// busy, and taking the texts sent to a busy conversation.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/run_context.hpp"
#include "app/app_handle.hpp"

namespace vornix::agent {

// Marks the run cancelled, then kills the process tree of the shell command it is executing.
void cancel_agent_run(AgentState& agent, std::uint32_t run_id);

// False without AgentState or on a broken lock.
bool agent_run_cancelled(const app::AppHandle& app, std::uint32_t run_id);
bool agent_run_busy(const app::AppHandle& app, std::string_view conversation);

// Removes and returns the texts queued for the context's conversation, in arrival order.
std::vector<std::string> take_queued_messages(const RunContext& context);

}  // namespace vornix::agent
