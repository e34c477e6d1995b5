#pragma once
// The chat card's commands: agent_send (its runs use `services`), agent_history, agent_reset, agent_cancel, agent_undo,
// agent_capture_done and project_outputs.
#include "agent/run/run_request.hpp"
#include "command/dispatcher.hpp"

namespace vornix::agent {

void provide_chat_commands(command::Dispatcher& dispatcher, RunServices services);

}  // namespace vornix::agent
