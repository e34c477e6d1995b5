#pragma once
// The fourteen tools offered to the model, the list of one request, and which TypeScript files a
// successful call changed.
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

// One string argument of a call's JSON text, or "" (missing, another type, not JSON).
std::string json_string_arg(std::string_view arguments, std::string_view key);
// Lower-cased and without trailing white space, ends in .ts, .tsx, .mts or .cts.
bool is_typescript_path(std::string_view path);
// The TypeScript paths a write_file, edit_file or apply_patch call names, as written.
std::vector<std::string> changed_paths_of_call(std::string_view name, std::string_view arguments);

}  // namespace vornix::agent::tools
