// The checks after a reply without tool calls: the project's type check when TypeScript files
// changed, and the dev server's and the preview page's new error lines while the server runs.
#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"
#include "agent/conversation/chat_store.hpp"
#include "agent/engine/loop_parts.hpp"
#include "agent/shared/text_limits.hpp"
#include "base/pool.hpp"

namespace vornix::agent {

using nlohmann::json;

namespace {

constexpr std::string_view kFollowUpHead = "[Vornix type check] ";
constexpr std::string_view kFollowUpTail = "\nFix these, check again, then finish with your summary for the student.";
constexpr std::string_view kTypeFinding = "`tsc --noEmit` found errors:\n";
constexpr std::string_view kLogFinding =
    "The dev server and the preview page reported errors after your last change:\n";
constexpr std::chrono::milliseconds kLogSettle{1500};

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// On the blocking pool (it starts the compiler); a failed task counts as no check.
std::optional<TypeCheckReport> type_check(const LoopRun& run) {
  // The caller blocks until the check is done. Exceptions are caught inside the task and give
  // nullopt, which is different from a report with ok set to false.
  auto result = blocking_pool().submit([tools = run.tools, dir = run.activity_dir, root = run.runtime_root,
                                        context = run.context]() -> std::optional<TypeCheckReport> {
    try {
      return tools->type_check_project(dir, root, context);
    } catch (...) {
      return std::nullopt;
    }
  });
  return result.get();
}

// The server counts as running while its dev-url file exists. With the error code overload, an
// unreadable folder means false instead of an exception.
bool dev_server_running(const std::filesystem::path& activity_dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(activity_dir / ".vornix" / "dev-url", ec);
}

}  // namespace

std::string check_follow_up_text(const std::vector<std::string>& findings) {
  std::string out(kFollowUpHead);
  out += join(findings, "\n\n");
  out += kFollowUpTail;
  return out;
}

StepEnd run_end_of_turn_checks(const LoopRun& run, LoopState& state) {
  const RunContext& context = run.context;
  // Each follow-up sends the model back to work, so the limit keeps a project whose errors never
  // go away from looping forever.
  if (state.follow_ups >= kMaxFollowUps || run_cancelled(context)) return StepEnd::end_run;
  std::vector<std::string> findings;
  // Numbers the call ids of this round: with follow_ups at 0 they are check-1-types and
  // check-1-runtime. The counter only rises when a follow-up is sent.
  const std::string n = std::to_string(state.follow_ups + 1);

  if (state.files_changed) {
    if (auto report = type_check(run)) {
      // Cleared only once there is a report; when the check could not run, the flag stays set and
      // a later round tries again.
      state.files_changed = false;
      std::string call_id = "check-" + n + "-types";
      emit_event(context, tool_event(call_id, "type_check", "{}"));
      StoredToolOutput stored =
          run.tools->store_long_tool_output(run.activity_dir, "type_check", report->text, context);
      emit_event(context, tool_result_event(call_id, report->ok, stored.chat_copy));
      if (!report->ok) findings.push_back(std::string(kTypeFinding) + stored.model_copy);
    }
  }

  if (dev_server_running(run.activity_dir)) {
    // Gives the server and the page a moment to log what the last change caused.
    context.clock->sleep_for(kLogSettle);
    std::vector<std::string> lines = scan_log_files(run.activity_dir, state.log_marks);
    if (!lines.empty()) {
      std::string joined = join(lines, "\n");
      std::string call_id = "check-" + n + "-runtime";
      emit_event(context, tool_event(call_id, "runtime_check", "{}"));
      // The page's copy is limited to 6000, while the finding for the model below takes the joined
      // lines whole.
      emit_event(context, tool_result_event(call_id, false, truncate_chars(joined, 6000)));
      findings.push_back(std::string(kLogFinding) + joined);
    }
  }
  // Moves the marks past what was just scanned, so the next round does not report the same lines
  // again. This happens even when no server runs.
  state.log_marks = current_log_marks(run.activity_dir);

  // Cancellation is tested again because the type check and the wait above take time; a cancelled
  // run gets no further message.
  if (findings.empty() || run_cancelled(context)) return StepEnd::end_run;
  ++state.follow_ups;
  append_chat_message(context, json{{"role", "user"}, {"content", check_follow_up_text(findings)}});
  return StepEnd::go_on;
}

}  // namespace vornix::agent
