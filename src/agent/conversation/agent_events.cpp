/*
 * Builds the JSON payloads of a run's progress and delivers them. A payload goes either straight
 * to emit_agent_event or through emit_run_event, which stamps the run id, shows it to the observer
 * and passes it to the pacer when there is one; the pacer ends in emit_agent_event too. The
 * builders do not consult the table of kinds, so a changed member must be changed in both places.
 */
#include "agent/conversation/agent_events.hpp"

#include <nlohmann/json.hpp>

#include "agent/conversation/event_pacer.hpp"

namespace vornix::agent {

using nlohmann::json;

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<AgentEventKind>& agent_event_kinds() {
  static const std::vector<AgentEventKind> kinds{
      {"text", {{"text", "string"}}},
      {"thinking", {{"text", "string"}}},
      {"wait", {{"queued", "unsigned"}, {"waitedMs", "unsigned"}}},
      {"tool", {{"callId", "string"}, {"name", "string"}, {"args", "string"}}},
      {"tool-result", {{"callId", "string"}, {"ok", "boolean"}, {"output", "string"}}},
      {"question", {{"question", "string"}, {"options", "array"}, {"multiple", "boolean"}}},
      {"notice", {{"text", "string"}}},
      {"capture", {{"token", "string"}}},
      {"preview-go", {{"path", "string"}}},
      {"changes", {{"files", "unsigned"}}},
      {"done", {}},
      {"error", {{"status", "unsigned"}, {"text", "string"}}},
  };
  return kinds;
}

json text_event(std::string piece) { return {{"kind", "text"}, {"text", std::move(piece)}}; }
json thinking_event(std::string piece) { return {{"kind", "thinking"}, {"text", std::move(piece)}}; }
json wait_event(std::uint64_t queued, std::uint64_t waited_ms) {
  return {{"kind", "wait"}, {"queued", queued}, {"waitedMs", waited_ms}};
}
json tool_event(std::string call_id, std::string name, std::string args) {
  return {{"kind", "tool"}, {"callId", std::move(call_id)}, {"name", std::move(name)}, {"args", std::move(args)}};
}
json tool_result_event(std::string call_id, bool ok, std::string output) {
  return {{"kind", "tool-result"}, {"callId", std::move(call_id)}, {"ok", ok}, {"output", std::move(output)}};
}
json question_event(std::string question, json options, bool multiple) {
  return {
      {"kind", "question"}, {"question", std::move(question)}, {"options", std::move(options)}, {"multiple", multiple}};
}
json notice_event(std::string text) { return {{"kind", "notice"}, {"text", std::move(text)}}; }
json capture_event(std::string token) { return {{"kind", "capture"}, {"token", std::move(token)}}; }
json preview_go_event(std::string path) { return {{"kind", "preview-go"}, {"path", std::move(path)}}; }
json changes_event(std::uint32_t run_id, std::size_t files) {
  return {{"id", run_id}, {"kind", "changes"}, {"files", files}};
}
json done_event(std::uint32_t run_id) { return {{"id", run_id}, {"kind", "done"}}; }
json error_event(std::uint32_t run_id, std::uint16_t status, std::string text) {
  return {{"id", run_id}, {"kind", "error"}, {"status", status}, {"text", std::move(text)}};
}

void emit_agent_event(const app::AppHandle& app, const nlohmann::json& payload) {
  try {
    // The replace handler turns invalid UTF-8, which tool output may contain, into U+FFFD. The
    // default handler would throw, and the catch below would then drop the whole event.
    app.emit(kAgentEvent, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
    // Emission is best effort.
  }
}

void emit_run_event(const RunContext& context, nlohmann::json payload) {
  // Set before both deliveries, so the observer and the page see the same id; one already in the
  // payload is overwritten.
  payload["id"] = context.run_id;
  // The pointer may be null, and what it points to may itself be empty.
  if (context.observer && *context.observer) {
    try {
      (*context.observer)(payload);
    } catch (...) {
      // The observer records the step for its own purposes; its failure is not the run's.
    }
  }
  // The observer has already run, because the payload is moved away here. It gets each piece at
  // once and unjoined, while the page may get several pieces as one.
  if (context.pacer) {
    context.pacer->send(std::move(payload));
  } else {
    emit_agent_event(context.app, payload);
  }
}

}  // namespace vornix::agent
