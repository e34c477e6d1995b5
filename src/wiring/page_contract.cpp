/*
 * Builds the JSON text that describes the program to its page. The commands, tools and agent event
 * kinds come from their own tables, and only the event names are gathered from the modules passed
 * in. Each part becomes an ordered_json value that is moved into the final object, and nothing is
 * written to disk here.
 */
#include "wiring/page_contract.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"
#include "agent/tools/tool_records.hpp"
#include "build_config.hpp"
#include "command/command_table.hpp"

namespace vornix::wiring {

std::string page_contract_json(const command::ModuleList& modules) {
  using nlohmann::ordered_json;
  // ordered_json keeps keys in the order of insertion where plain json sorts them, so the text
  // follows the order of the tables and of the code below.
  ordered_json commands = ordered_json::array();
  for (const auto& spec : command::command_table()) {
    ordered_json args = ordered_json::array();
    for (const auto& arg : spec.args) {
      ordered_json a = {{"key", arg.key}, {"kind", command::kind_name(arg.kind)}};
      // Only a state argument carries the "state" member; for the other kinds the key is absent,
      // not null.
      if (arg.kind == command::ArgKind::state) a["state"] = arg.state_name;
      args.push_back(std::move(a));
    }
    commands.push_back({{"name", spec.name},
                        {"runs", spec.runs == command::Runs::immediate ? "immediate" : "task"},
                        {"args", std::move(args)}});
  }
  std::vector<std::string> events;
  for (const auto& m : modules)
    for (auto e : m->events()) {
      // Event names share one list without their module, so a repeat could not be told apart; it
      // throws instead of being dropped. A name listed twice by the same module throws too. The
      // names keep module order.
      if (std::find(events.begin(), events.end(), e) != events.end())
        throw std::logic_error("event " + std::string(e) + " named by two modules");
      events.emplace_back(e);
    }
  // The agent's tools with the key of the page's label for each (null: the page shows the name).
  ordered_json tools = ordered_json::array();
  for (const auto& record : agent::tools::tool_records()) {
    ordered_json label = record.page_label.empty() ? ordered_json(nullptr) : ordered_json(record.page_label);
    tools.push_back({{"name", record.name}, {"label", std::move(label)}});
  }
  // The kinds of the "agent" event with their members (beside "id" and "kind") and their JSON types.
  ordered_json agent_events = ordered_json::array();
  for (const auto& kind : agent::agent_event_kinds()) {
    // Starts as an object, so a kind without fields gives {} and not null.
    ordered_json fields = ordered_json::object();
    for (const auto& field : kind.fields) fields[field.name] = field.type;
    agent_events.push_back({{"kind", kind.kind}, {"fields", std::move(fields)}});
  }
  ordered_json out = {{"version", build::kVersion},
                      {"commands", std::move(commands)},
                      {"events", events},
                      {"tools", std::move(tools)},
                      {"agentEvents", std::move(agent_events)}};
  // An indent of 2 puts each member on its own line, and the final newline ends the text like a
  // text file.
  return out.dump(2) + "\n";
}

}  // namespace vornix::wiring
