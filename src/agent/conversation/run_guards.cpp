/*
 * Reads and changes the shared AgentState tables through their read and write calls, each of which
 * runs a lambda on the table. Cancelling writes the mark that agent_run_cancelled later looks up,
 * and a run's queued texts leave the table in one step.
 */
#include "agent/conversation/run_guards.hpp"

#include <optional>
#include <utility>

#include "platform/process.hpp"

namespace vornix::agent {

void cancel_agent_run(AgentState& agent, std::uint32_t run_id) {
  // The mark comes first, so a loop woken by its command's death already sees the run cancelled.
  (void)agent.cancelled.write([&](auto& set) { set.insert(run_id); });
  // The id is copied out, so the kill below happens after the read has ended and does not hold up
  // other users of the table.
  auto child = agent.children.read([&](const auto& map) -> std::optional<std::uint32_t> {
    if (auto it = map.find(run_id); it != map.end()) return it->second;
    return std::nullopt;
  });
  if (child) platform::kill_process_tree(*child);
}

bool agent_run_cancelled(const app::AppHandle& app, std::uint32_t run_id) {
  auto agent = app.state<AgentState>();
  return agent && agent->cancelled.read([&](const auto& set) { return set.contains(run_id); });
}

bool agent_run_busy(const app::AppHandle& app, std::string_view conversation) {
  auto agent = app.state<AgentState>();
  return agent &&
         agent->running.read([&](const RunTable& table) { return table.running.contains(std::string(conversation)); });
}

std::vector<std::string> take_queued_messages(const RunContext& context) {
  auto agent = context.app.state<AgentState>();
  if (!agent) return {};
  // Moving the texts and erasing the entry in one write means no text is taken twice: a second
  // call finds no entry and returns an empty list.
  auto taken = agent->queued.write([&](RunTable& table) {
    std::vector<std::string> texts;
    if (auto it = table.queued.find(context.conversation); it != table.queued.end()) {
      texts = std::move(it->second);
      table.queued.erase(it);
    }
    return texts;
  });
  return taken ? std::move(*taken) : std::vector<std::string>{};
}

}  // namespace vornix::agent
