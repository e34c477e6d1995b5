#pragma once
// Every tool call of a run passes through run_tool_call: three guards (a call repeated too often,
// arguments that are not JSON, a changing tool in plan mode), then the tool its record names, then
// the TypeScript errors of the files a successful call changed. The arguments are parsed here,
// once, and handed to the tool's runner.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "agent/conversation/run_context.hpp"
#include "agent/engine/tool_registry.hpp"
#include "agent/tools/tool_services.hpp"

namespace vornix::agent::tools {

// Never throws: every failure is an outcome with ok false. Blocks (called on the blocking pool).
ToolOutcome run_tool_call(const RunContext& context, const ToolCall& call, std::uint64_t repeat,
                          const RunSettings& settings, const ToolServices& services = {});

// {"role":"user","content":[{"type":"text","text":note},{"type":"image_url","image_url":{"url":url}}]}
nlohmann::json preview_attachment_message(const std::string& note, const std::string& picture_url);

// The registry the program's runs use: the tool records of this folder, with what they reach
// above the agent.
std::shared_ptr<ToolRegistry> file_tool_registry(ToolServices services = {});

}  // namespace vornix::agent::tools
