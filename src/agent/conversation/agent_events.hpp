#pragma once
// The "agent" events that carry a run's progress to the page (and to a team order's observer).
// Every kind is built here, by one builder each, and listed in agent_event_kinds(): the page
// contract carries that list, so the page's tests and the team step log's tests fail when a
// sender and a reader disagree about a kind or a member.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/conversation/run_context.hpp"
#include "app/app_handle.hpp"

namespace vornix::agent {

inline constexpr const char* kAgentEvent = "agent";

// One member of an event kind and its JSON type ("string", "boolean", "unsigned", "array").
struct AgentEventField {
  const char* name;
  const char* type;
};
// A kind with its members, beside "id" (the run id, in every event) and "kind".
struct AgentEventKind {
  const char* kind;
  std::vector<AgentEventField> fields;
};
const std::vector<AgentEventKind>& agent_event_kinds();

// The builders, one per kind. Those sent through emit_run_event get their "id" there; "changes",
// "done" and "error" go to the page directly and carry the run id they are given.
nlohmann::json text_event(std::string piece);
nlohmann::json thinking_event(std::string piece);
nlohmann::json wait_event(std::uint64_t queued, std::uint64_t waited_ms);
nlohmann::json tool_event(std::string call_id, std::string name, std::string args);
nlohmann::json tool_result_event(std::string call_id, bool ok, std::string output);
nlohmann::json question_event(std::string question, nlohmann::json options, bool multiple);
nlohmann::json notice_event(std::string text);
nlohmann::json capture_event(std::string token);
nlohmann::json preview_go_event(std::string path);
nlohmann::json changes_event(std::uint32_t run_id, std::size_t files);
nlohmann::json done_event(std::uint32_t run_id);
nlohmann::json error_event(std::uint32_t run_id, std::uint16_t status, std::string text);

// Sends the payload to the main window's page as the event "agent"; failures are dropped.
void emit_agent_event(const app::AppHandle& app, const nlohmann::json& payload);

// Sets the payload's "id" to the run id, hands it to the run's observer (when there is one; an
// observer that throws is ignored), then to the page, through the run's pacer when it has one.
void emit_run_event(const RunContext& context, nlohmann::json payload);

}  // namespace vornix::agent
