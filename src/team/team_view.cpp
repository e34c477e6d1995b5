/*
 * Turns a TeamStateView into one compact JSON object by appending text straight to a string, with
 * no JSON tree built for the view itself. write_view does the work on the caller's string, and
 * view_json wraps it with a fresh one.
 */
#include "team/team_view.hpp"

#include <nlohmann/json.hpp>

#include "base/json_quote.hpp"

namespace vornix::team {

TeamStateView initial_view(const std::string& activity_id) {
  // The defaults do the rest: mode stays "connecting" until apply_state sets "team" on the first
  // state that arrives.
  TeamStateView view;
  view.activity_id = activity_id;
  return view;
}

void write_view(std::string& out, const TeamStateView& v) {
  // Each literal carries the comma and key before its value, so the order of these statements is
  // the member order.
  out += "{\"activityId\":";
  append_json_string(out, v.activity_id);
  out += ",\"mode\":";
  append_json_string(out, v.mode);
  out += ",\"role\":";
  append_json_string_or_null(out, v.role);
  out += ",\"holder\":";
  if (v.holder) write_holder(out, *v.holder);
  else out += "null";
  out += ",\"me\":";
  if (v.me) write_holder(out, *v.me);
  else out += "null";
  out += ",\"team\":";
  if (v.team) write_team_info(out, *v.team);
  else out += "null";
  out += ",\"orders\":[";
  // The comma goes before each element but the first: two orders give [a,b], none gives [].
  for (std::size_t i = 0; i < v.orders.size(); ++i) {
    if (i) out += ',';
    write_order(out, v.orders[i]);
  }
  out += "],\"runningOrderId\":";
  append_json_string_or_null(out, v.running_order_id);
  out += ",\"agentRequestId\":";
  // Tested for presence, not for zero: an id of 0 is written as 0.
  if (v.agent_request_id) out += std::to_string(*v.agent_request_id);
  else out += "null";
  out += ",\"sync\":{\"status\":";
  append_json_string(out, v.sync.status);
  out += ",\"head\":";
  append_json_string_or_null(out, v.sync.head);
  out += ",\"message\":";
  append_json_string_or_null(out, v.sync.message);
  out += ",\"at\":";
  append_json_string_or_null(out, v.sync.at);
  out += ",\"backupAt\":";
  append_json_string_or_null(out, v.sync.backup_at);
  out += "},\"error\":";
  append_json_string_or_null(out, v.error);
  out += ",\"board\":";
  if (v.board) write_json_value(out, *v.board);
  else out += "null";
  out += ",\"takeoverPending\":";
  append_json_string_or_null(out, v.takeover_pending);
  out += ",\"ai\":";
  if (v.ai) write_ai_stats(out, *v.ai);
  else out += "null";
  out += '}';
}

std::string view_json(const TeamStateView& view) {
  std::string out;
  write_view(out, view);
  return out;
}

}  // namespace vornix::team
