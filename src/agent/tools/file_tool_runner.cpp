/*
 * Turns tool calls with JSON arguments into calls of the functions that do the work, and their
 * results into a text with a success flag. run_file_tool is the way in by name: it finds the
 * tool's record, parses the arguments, puts the three folders into a RunSettings and calls the
 * record's runner. The runners pick their arguments by key from in.args and take the activity,
 * snapshot and runtime folders from in.settings. Most end in outcome_of; the shell command and the
 * question to the student build their outcome themselves. Cancellation and the record of running
 * child processes hang on the app and run id in the context.
 */
#include "agent/tools/file_tool_runner.hpp"

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"
#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/run_guards.hpp"
#include "agent/shared/json_text.hpp"
#include "agent/tools/apply_patch.hpp"
#include "agent/tools/command_tools.hpp"
#include "agent/tools/edit_file.hpp"
#include "agent/tools/linked_file_tools.hpp"
#include "agent/tools/list_search.hpp"
#include "agent/tools/read_write.hpp"
#include "agent/tools/shell_command.hpp"
#include "agent/tools/tool_runners.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {
namespace {

using nlohmann::json;

// Takes the result by value so that either its text or its error can be moved out; a failure thus
// reaches the caller as ordinary text with the flag false.
ToolOutcome outcome_of(Result<std::string> r) {
  if (r) return {std::move(*r), true, std::nullopt};
  return {std::move(r.error()), false, std::nullopt};
}

}  // namespace

ToolOutcome run_read_file_call(const ToolInput& in) {
  // value_or fills in only numbers that are absent: a call with just a path asks for offset 1 and
  // limit 400.
  return outcome_of(read_file(in.settings.activity_dir, text_argument(in.args, "path"),
                              number_argument(in.args, "offset").value_or(1),
                              number_argument(in.args, "limit").value_or(400)));
}

ToolOutcome run_edit_file_call(const ToolInput& in) {
  return outcome_of(edit_file(in.settings.activity_dir, in.settings.snapshot_dir, text_argument(in.args, "path"),
                              text_argument(in.args, "old_string"), text_argument(in.args, "new_string"),
                              flag_argument(in.args, "replace_all"), in.context.app.log));
}

ToolOutcome run_write_file_call(const ToolInput& in) {
  return outcome_of(write_file(in.settings.activity_dir, text_argument(in.args, "path"),
                               text_argument(in.args, "content"), in.settings.snapshot_dir, in.context.app.log));
}

ToolOutcome run_list_files_call(const ToolInput& in) {
  return outcome_of(list_files(in.settings.activity_dir, text_argument(in.args, "path", ".")));
}

ToolOutcome run_search_files_call(const ToolInput& in) {
  return outcome_of(search_files(in.settings.activity_dir, text_argument(in.args, "pattern"),
                                 text_argument(in.args, "path", "."), optional_text_argument(in.args, "glob")));
}

ToolOutcome run_apply_patch_call(const ToolInput& in) {
  return outcome_of(apply_patch(in.settings.activity_dir, in.settings.snapshot_dir, text_argument(in.args, "patch"),
                                in.context.app.log));
}

ToolOutcome run_command_call(const ToolInput& in) {
  // The app and run id are copied because both callbacks below capture them by value and so don't
  // depend on `in`.
  const auto app = in.context.app;
  const std::uint32_t run = in.context.run_id;
  CancelCheck is_cancelled = [app, run] { return agent_run_cancelled(app, run); };
  // Keeps at most one child per run: a pid is stored under the run id, replacing an earlier one,
  // and an empty optional removes the entry. For run 7, pid 4321 sets children[7] to 4321.
  ChildPidHook on_child_pid = [app, run](std::optional<pid_t> pid) {
    auto agent = app.state<AgentState>();
    if (!agent) return;
    (void)agent->children.write([&](auto& children) {
      if (pid) {
        children[run] = static_cast<std::uint32_t>(*pid);
      } else {
        children.erase(run);
      }
    });
  };
  auto result = run_shell_command(*app.settings, text_argument(in.args, "command"),
                                  command_timeout_seconds(number_argument(in.args, "timeout_seconds")),
                                  in.settings.activity_dir, in.settings.runtime_root, is_cancelled, on_child_pid);
  return {std::move(result.text), result.ok, std::nullopt};
}

ToolOutcome run_copy_linked_file_call(const ToolInput& in) {
  return outcome_of(run_copy_linked_file(
      in.services.copy_linked_file, in.settings.activity_dir, text_argument(in.args, "name"),
      text_argument(in.args, "to"), optional_text_argument(in.args, "sheet"), in.settings.snapshot_dir,
      [app = in.context.app, run = in.context.run_id] { return agent_run_cancelled(app, run); }, in.context.app.log));
}

ToolOutcome run_ask_student_call(const ToolInput& in) {
  std::string question = text_argument(in.args, "question");
  // Trimming serves only this check; the question is sent on with its own spacing.
  if (utf8::trim(question).empty()) return {"question is required", false, std::nullopt};
  const json* options = member(in.args, "options");
  // Options that are missing or not an array, such as a single string, become an empty list, and
  // the question is still shown.
  emit_run_event(in.context, question_event(question, options && options->is_array() ? *options : json::array(),
                                            flag_argument(in.args, "multiple")));
  // Returns without waiting for an answer, so the text has to tell the model to stop here.
  return {
      "The question is shown to the student. Their answer comes as their next message \xE2\x80\x94 end your turn "
      "now, without more tool calls.",
      true, std::nullopt};
}

std::uint64_t command_timeout_seconds(std::optional<std::uint64_t> requested) {
  // Absent and 0 differ: absent takes the default of 120, 0 is raised to 1. Otherwise 45 stays 45
  // and 900 becomes 600.
  if (!requested) return 120;
  if (*requested == 0) return 1;
  return std::min<std::uint64_t>(*requested, 600);
}

FileToolResult run_file_tool(const RunContext& context, std::string_view name, std::string_view arguments,
                             const std::filesystem::path& dir, const std::filesystem::path& runtime_root,
                             const std::filesystem::path& undo_dir, const ToolServices& services) {
  const ToolRecord* record = find_tool_record(name);
  if (!record) return {false, "Unknown tool: " + std::string(name)};
  // With exceptions turned off, bad JSON gives a discarded value, replaced below by an empty
  // object. Valid JSON of another kind, such as an array, is passed on as it is.
  json args = json::parse(arguments, nullptr, false);
  if (args.is_discarded()) args = json::object();
  RunSettings settings;
  settings.activity_dir = dir;
  settings.runtime_root = runtime_root;
  settings.snapshot_dir = undo_dir;
  auto outcome = record->run(ToolInput{context, args, settings, services});
  return {outcome.ok, std::move(outcome.text)};
}

}  // namespace vornix::agent::tools
