/*
 * Answers the page, preview, build-output and shell tools with a fixed refusal and reads none of
 * its arguments. The tool functions return ok false with a text naming the tool, so a call ends as
 * an ordinary failed outcome that can be shown to the model, not as an exception.
 */
#include "agent/tools/command_tools.hpp"

namespace vornix::agent::tools {

ToolOutcome fetch_url_tool(const std::string&, const RunSettings&) {
  return {"fetch_url is not available in this build", false, std::nullopt};
}

ToolOutcome project_outputs_tool(const std::optional<std::string>&, const RunContext&, const RunSettings&) {
  return {"project_outputs is not available in this build", false, std::nullopt};
}

ToolOutcome preview_page_tool(const std::optional<std::string>&, const RunContext&, const RunSettings&) {
  return {"preview_page is not available in this build", false, std::nullopt};
}

ToolOutcome preview_screenshot_tool(const std::optional<std::string>&, const RunContext&, const RunSettings&) {
  return {"preview_screenshot is not available in this build", false, std::nullopt};
}

CommandResult run_shell_command(std::string_view, std::uint64_t, const std::filesystem::path&,
                                const std::filesystem::path&, const CancelCheck&, const ChildPidHook&) {
  return {false, "run_command is not available in this build"};
}

// Gives the same empty answer as a project without a tsconfig.json, so the caller gets no report
// instead of a failed check.
std::optional<TypeCheckReport> type_check_project(const RunContext&, const std::filesystem::path&,
                                                  const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace vornix::agent::tools
