#pragma once
// Each tool's runner, as its record names it: it reads the call's parsed arguments leniently
// (tool_arguments.hpp) and calls the tool. Every runner blocks until its tool has finished.
#include "agent/tools/tool_records.hpp"

namespace vornix::agent::tools {

// The activity's own files and commands (file_tool_runner.cpp).
ToolOutcome run_read_file_call(const ToolInput& input);
ToolOutcome run_write_file_call(const ToolInput& input);
ToolOutcome run_edit_file_call(const ToolInput& input);
ToolOutcome run_list_files_call(const ToolInput& input);
ToolOutcome run_search_files_call(const ToolInput& input);
ToolOutcome run_apply_patch_call(const ToolInput& input);
ToolOutcome run_command_call(const ToolInput& input);
ToolOutcome run_copy_linked_file_call(const ToolInput& input);
ToolOutcome run_ask_student_call(const ToolInput& input);

// What lies outside the folder: the web, the platform, the preview, the linked files
// (outside_tool_runners.cpp).
ToolOutcome run_fetch_url_call(const ToolInput& input);
ToolOutcome run_project_outputs_call(const ToolInput& input);
ToolOutcome run_preview_page_call(const ToolInput& input);
ToolOutcome run_preview_screenshot_call(const ToolInput& input);
ToolOutcome run_linked_files_call(const ToolInput& input);

}  // namespace vornix::agent::tools
