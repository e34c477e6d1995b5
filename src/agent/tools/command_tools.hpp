#pragma once
// The tools that reach past the activity's own files: a web page, the platform's build outputs,
// the running preview, shell commands and the project's type check. The tools' runners
// (tool_runners.hpp) and the tool registry call them; each answers for itself and never throws.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/engine/tool_registry.hpp"

namespace vornix::agent::tools {

// The runners' tools, handed the argument read from the call ("url": empty when absent;
// "activity_id": none when absent or blank; "path": none when absent).
ToolOutcome fetch_url_tool(const std::string& url, const RunSettings& settings);
ToolOutcome project_outputs_tool(const std::optional<std::string>& activity_id, const RunContext& context,
                                 const RunSettings& settings);
ToolOutcome preview_page_tool(const std::optional<std::string>& path, const RunContext& context,
                              const RunSettings& settings);
// Only called when the model takes pictures.
ToolOutcome preview_screenshot_tool(const std::optional<std::string>& path, const RunContext& context,
                                    const RunSettings& settings);

// One shell command line in the activity folder, within `timeout_seconds`; blocks its thread.
// `on_child_pid` gets the shell's id right after the start and none once the output is collected.
// The pair: ok is true exactly when the shell exited with code 0; text is the whole transcript.
struct CommandResult {
  bool ok = false;
  std::string text;
};
using CancelCheck = std::function<bool()>;
using ChildPidHook = std::function<void(std::optional<pid_t>)>;

// The compiler's check of the activity's TypeScript project; nothing when it has no tsconfig.json
// or no compiler.
std::optional<TypeCheckReport> type_check_project(const RunContext& context, const std::filesystem::path& dir,
                                                  const std::filesystem::path& runtime_root);

}  // namespace vornix::agent::tools
