#pragma once
// Every tool call of a run passes through run_tool_call: three guards (a call repeated too often,
// arguments that are not JSON, a changing tool in plan mode), then the tool, then the TypeScript
// errors of the files a successful call changed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent/conversation/run_context.hpp"
#include "agent/engine/tool_registry.hpp"

namespace vornix::agent::tools {

// Never throws: every failure is an outcome with ok false. Blocks (called on the blocking pool).
ToolOutcome run_tool_call(const RunContext& context, const ToolCall& call, std::uint64_t repeat,
                          const RunSettings& settings);

// {"role":"user","content":[{"type":"text","text":note},{"type":"image_url","image_url":{"url":url}}]}
nlohmann::json preview_attachment_message(const std::string& note, const std::string& picture_url);

// The string under `key` of a JSON object ("" counts as given); none otherwise.
std::optional<std::string> optional_string_arg(std::string_view arguments, std::string_view key);

// The registry the program's runs use: the catalogue and the tools of this folder.
std::shared_ptr<ToolRegistry> file_tool_registry();

}  // namespace vornix::agent::tools
