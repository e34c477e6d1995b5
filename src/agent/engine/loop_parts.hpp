#pragma once
// The pieces of one loop run that the loop hands its state to: the tool step and the end-of-turn
// checks, and the small rules they follow.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/engine/agent_loop.hpp"
#include "agent/engine/retry.hpp"

namespace vornix::agent {

inline constexpr std::string_view kStoppedText = "Stopped by the student.";
inline constexpr std::string_view kNotRunText = "Not run: the run stopped because a call was repeated.";
inline constexpr std::string_view kRepeatStopNotice =
    "AI가 같은 작업을 계속 반복해서 멈췄어요. 무엇이 안 되는지 알려 주거나 다르게 요청해 보세요.";

// What a loop run was given, for the parts it calls.
struct LoopRun {
  const RunContext& context;
  std::shared_ptr<const ToolRegistry> tools;
  const std::string& chat_url;
  const std::string& cookie;
  const std::filesystem::path& activity_dir;
  const std::filesystem::path& runtime_root;
  const UndoSnapshot& snapshot_dir;
  bool plan = false;
};

enum class StepEnd { go_on, end_run };

// Runs a reply's tool calls, batch by batch, and stores their results in call order.
StepEnd run_tool_step(const LoopRun& run, LoopState& state, const std::vector<ToolCall>& calls, bool cut_by_length);

// After a reply without tool calls: type check and log scan; a follow-up when they found anything.
StepEnd run_end_of_turn_checks(const LoopRun& run, LoopState& state);

// Tools after whose result the log marks stay where they are: those that only read, and the
// question to the student.
bool is_log_neutral_tool(const ToolRegistry& tools, std::string_view name);
// The end of the batch that starts at `begin`: consecutive calls of tools that only read
// (ToolRegistry::parallel_safe) run together, any other call alone.
std::size_t tool_batch_end(const ToolRegistry& tools, const std::vector<ToolCall>& calls, std::size_t begin);
// 1 + the calls at the end of `earlier` with the same name and arguments, counted back from the newest.
std::uint64_t repeat_count(const std::vector<ToolCall>& earlier, const ToolCall& call);

// A call's arguments as the conversation, the page and the repeat count keep them: a text nested
// deeper than any tool reads (the tool refuses it) is cut to its first characters, so that neither
// chat.json nor later requests carry it.
std::string kept_arguments(const std::string& arguments);

// Before `added` new pictures are appended: the older messages with pictures beyond the two newest
// pictures in all get their pictures turned into text.
void prune_pictures(std::vector<nlohmann::json>& history, std::size_t added);
bool holds_picture(const nlohmann::json& message);

// The check follow-up made of the findings.
std::string check_follow_up_text(const std::vector<std::string>& findings);

// Cancel check and event emission of the run, as the retry procedure takes them.
bool run_cancelled(const RunContext& context);
void emit_event(const RunContext& context, nlohmann::json event);
RetryContext retry_context(const RunContext& context);

}  // namespace vornix::agent
