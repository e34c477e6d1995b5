#pragma once
// The system prompt of an agent request: the page's base text, the teacher's assignment, the
// activity's AGENTS.md, a hint for the model in use and the chat mode.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::agent {

inline constexpr std::size_t kAssignmentFieldChars = 4000;
inline constexpr std::size_t kAgentsMdChars = 24000;

// The assignment section from the body of "/api/desktop/activity"; none when the body is not JSON.
std::optional<std::string> assignment_section(std::string_view body);

// The AGENTS.md piece (heading included) of the activity folder; none when the file is missing,
// unreadable, not UTF-8 or blank.
std::optional<std::string> agents_md_section(const std::filesystem::path& folder);

// The "# Working as this model" lines for a model name (empty: none).
std::string model_hint(std::string_view model_name);

std::string mode_text(bool plan);

std::string build_system_prompt(std::string_view system, const std::optional<std::string>& assignment,
                                const std::optional<std::string>& agents_md, std::string_view model_name, bool plan);

}  // namespace vornix::agent
