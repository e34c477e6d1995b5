#pragma once
// The fourteen tools offered to the model: each one's catalogue entry, the list of one request,
// and which TypeScript files a call changes. Which tool is offered when is read from the tool
// records (tool_records.hpp).
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vornix::agent::tools {

// A fresh copy of the whole catalogue, in its fixed order.
nlohmann::json tool_definitions();
// The catalogue without the changing tools in plan mode and without the screenshot for a model
// that takes no pictures.
nlohmann::json build_tool_list(bool images, bool plan);
// Whether the tool stays in plan mode.
bool plan_mode_tool_filter(const nlohmann::json& definition);

// Each tool's catalogue entry (name, description for the model, JSON schema of the arguments).
nlohmann::json run_command_definition();
nlohmann::json read_file_definition();
nlohmann::json write_file_definition();
nlohmann::json edit_file_definition();
nlohmann::json list_files_definition();
nlohmann::json search_files_definition();
nlohmann::json apply_patch_definition();
nlohmann::json fetch_url_definition();
nlohmann::json preview_page_definition();
nlohmann::json preview_screenshot_definition();
nlohmann::json project_outputs_definition();
nlohmann::json linked_files_definition();
nlohmann::json copy_linked_file_definition();
nlohmann::json ask_student_definition();

// Lower-cased and without trailing white space, ends in .ts, .tsx, .mts or .cts.
bool is_typescript_path(std::string_view path);
// The TypeScript path a write_file or edit_file call names ("path"), as written.
std::vector<std::string> changed_paths_of_path(const nlohmann::json& args);
// The TypeScript paths an apply_patch call's patch updates, adds or moves to, as written.
std::vector<std::string> changed_paths_of_patch(const nlohmann::json& args);

}  // namespace vornix::agent::tools
