#pragma once
// The runners of the tools that work on the activity's own files and commands (declared in
// tool_runners.hpp), and one call of any tool by name and argument text without the dispatcher's
// guards.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/conversation/run_context.hpp"
#include "agent/tools/tool_arguments.hpp"
#include "agent/tools/tool_services.hpp"

namespace vornix::agent::tools {

struct FileToolResult {
  bool ok = false;
  std::string text;
};

// Blocks until the tool has finished. Arguments that are not JSON count as none. Unknown names:
// "Unknown tool: {name}".
FileToolResult run_file_tool(const RunContext& context, std::string_view name, std::string_view arguments,
                             const std::filesystem::path& dir, const std::filesystem::path& runtime_root,
                             const std::filesystem::path& undo_dir, const ToolServices& services = {});

// The seconds a shell command may run: absent 120, 0 gives 1, at most 600.
std::uint64_t command_timeout_seconds(std::optional<std::uint64_t> requested);

}  // namespace vornix::agent::tools
