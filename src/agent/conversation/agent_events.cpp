#include "agent/conversation/agent_events.hpp"

#include <nlohmann/json.hpp>

#include "agent/conversation/event_pacer.hpp"

namespace vornix::agent {

void emit_agent_event(const app::AppHandle& app, const nlohmann::json& payload) {
  try {
    app.emit(kAgentEvent, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
    // Emission is best effort.
  }
}

void emit_run_event(const RunContext& context, nlohmann::json payload) {
  payload["id"] = context.run_id;
  if (context.observer && *context.observer) {
    try {
      (*context.observer)(payload);
    } catch (...) {
      // The observer records the step for its own purposes; its failure is not the run's.
    }
  }
  if (context.pacer) {
    context.pacer->send(std::move(payload));
  } else {
    emit_agent_event(context.app, payload);
  }
}

}  // namespace vornix::agent
