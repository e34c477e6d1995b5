#pragma once
// The chat card's commands on the stored conversation and the run marks: agent_history,
// agent_reset and agent_cancel.
#include "command/dispatcher.hpp"

namespace vornix::agent {

void provide_chat_commands(command::Dispatcher& dispatcher);

}  // namespace vornix::agent
