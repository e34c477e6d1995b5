#pragma once
// The "agent" events that carry a run's progress to the page (and to a team order's observer).
#include <nlohmann/json_fwd.hpp>

#include "agent/conversation/run_context.hpp"
#include "app/app_handle.hpp"

namespace vornix::agent {

inline constexpr const char* kAgentEvent = "agent";

// Sends the payload to the main window's page as the event "agent"; failures are dropped.
void emit_agent_event(const app::AppHandle& app, const nlohmann::json& payload);

// Sets the payload's "id" to the run id, hands it to the run's observer (when there is one; an
// observer that throws is ignored), then to the page, through the run's pacer when it has one.
void emit_run_event(const RunContext& context, nlohmann::json payload);

}  // namespace vornix::agent
