/*
 * Ties each tool's name to its definition, the function that runs it and the traits callers go by,
 * in one constant table. Callers get the whole table or look up a record by name. A field left out
 * of a record keeps the default of ToolRecord, so a new tool states only what differs, with its
 * fields in the order the struct declares them. No record here is marked both `writes` and
 * `parallel_safe`, and some have neither. A record may write without naming `changed_paths`, as
 * run_command and copy_linked_file do.
 */
#include "agent/tools/tool_records.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "agent/tools/catalogue.hpp"
#include "agent/tools/tool_runners.hpp"

namespace vornix::agent::tools {
namespace {

// In the catalogue's order, which is the order of the request's tool list.
constexpr std::array kToolRecords = {
    ToolRecord{.name = "run_command",
               .definition = run_command_definition,
               .writes = true,
               .run = run_command_call,
               .page_label = "run_command"},
    ToolRecord{.name = "read_file",
               .definition = read_file_definition,
               .parallel_safe = true,
               .run = run_read_file_call,
               .page_label = "read_file"},
    ToolRecord{.name = "write_file",
               .definition = write_file_definition,
               .writes = true,
               .changed_paths = changed_paths_of_path,
               .run = run_write_file_call,
               .page_label = "write_file"},
    ToolRecord{.name = "edit_file",
               .definition = edit_file_definition,
               .writes = true,
               .changed_paths = changed_paths_of_path,
               .run = run_edit_file_call,
               .page_label = "edit_file"},
    ToolRecord{.name = "list_files",
               .definition = list_files_definition,
               .parallel_safe = true,
               .run = run_list_files_call,
               .page_label = "list_files"},
    ToolRecord{.name = "search_files",
               .definition = search_files_definition,
               .parallel_safe = true,
               .run = run_search_files_call,
               .page_label = "search_files"},
    ToolRecord{.name = "apply_patch",
               .definition = apply_patch_definition,
               .writes = true,
               .changed_paths = changed_paths_of_patch,
               .run = run_apply_patch_call,
               .page_label = "apply_patch"},
    ToolRecord{.name = "fetch_url",
               .definition = fetch_url_definition,
               .parallel_safe = true,
               .run = run_fetch_url_call,
               .page_label = "fetch_url"},
    ToolRecord{.name = "preview_page",
               .definition = preview_page_definition,
               .run = run_preview_page_call,
               .page_label = "preview_page"},
    ToolRecord{.name = "preview_screenshot",
               .definition = preview_screenshot_definition,
               .needs_pictures = true,
               .run = run_preview_screenshot_call,
               .page_label = "preview_screenshot"},
    ToolRecord{.name = "project_outputs",
               .definition = project_outputs_definition,
               .parallel_safe = true,
               .run = run_project_outputs_call},
    ToolRecord{.name = "linked_files",
               .definition = linked_files_definition,
               .parallel_safe = true,
               .run = run_linked_files_call},
    ToolRecord{.name = "copy_linked_file",
               .definition = copy_linked_file_definition,
               .writes = true,
               .run = run_copy_linked_file_call},
    ToolRecord{.name = "ask_student",
               .definition = ask_student_definition,
               .run = run_ask_student_call,
               .page_label = "ask_student"},
};

}  // namespace

// The span points at the table itself, which lives as long as the program, so callers may keep it
// or pointers to its records.
std::span<const ToolRecord> tool_records() { return kToolRecords; }

// Compares the whole name, with case, and gives null for a name not in the table, so a caller must
// check before using the record. The first match wins, which means a second record with the same
// name would never be found here. The loop takes records by reference because the returned address
// must be that of the table's entry, not of a copy.
const ToolRecord* find_tool_record(std::string_view name) {
  for (const auto& record : kToolRecords)
    if (record.name == name) return &record;
  return nullptr;
}

}  // namespace vornix::agent::tools
