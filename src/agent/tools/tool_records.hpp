#pragma once
// Every fact about a tool in one record: the catalogue, plan mode, the dispatcher, the tool step's
// batches, the type check after a change and the page contract (the page's labels) all read the
// table, so a tool is added in one row.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/engine/tool_registry.hpp"
#include "agent/tools/tool_services.hpp"

namespace vornix::agent::tools {

// One call as its runner gets it: the arguments are parsed once, by the dispatcher (any JSON
// value; runners read them leniently).
struct ToolInput {
  const RunContext& context;
  const nlohmann::json& args;
  const RunSettings& settings;
  const ToolServices& services;
};

struct ToolRecord {
  std::string_view name;
  // The catalogue entry: name, description for the model and the JSON schema of the arguments.
  nlohmann::json (*definition)() = nullptr;
  // Changes files or runs commands: plan mode neither offers nor runs it.
  bool writes = false;
  // Offered only to a model that takes pictures.
  bool needs_pictures = false;
  // Only reads: consecutive calls of such tools run together.
  bool parallel_safe = false;
  // The TypeScript paths a call names, as written, for the type errors after a successful call;
  // null for a tool that changes no source file.
  std::vector<std::string> (*changed_paths)(const nlohmann::json& args) = nullptr;
  // Runs the call; blocks. Never called for a malformed call or, for a writing tool, in plan mode.
  ToolOutcome (*run)(const ToolInput& input) = nullptr;
  // The key of the page's label for the tool's row (TOOL_LABELS in web/src/chat-tool-text.js), checked
  // against the page through the page contract; empty when the page shows the tool's name.
  std::string_view page_label;
};

// Every tool, in the catalogue's fixed order.
std::span<const ToolRecord> tool_records();
// Null for a name no tool has.
const ToolRecord* find_tool_record(std::string_view name);

}  // namespace vornix::agent::tools
