#pragma once
// The agent loop: one student request carried out as model steps, each followed by the reply's tool
// calls or by the end-of-turn checks, until the model is done, the run is stopped or it fails.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/engine/log_scan.hpp"
#include "agent/engine/tool_registry.hpp"
#include "agent/shared/model_info.hpp"
#include "net/http_client.hpp"

namespace vornix::agent {

inline constexpr std::uint64_t kStepAllowance = 100;
inline constexpr std::uint64_t kMaxFollowUps = 3;
inline constexpr std::uint64_t kMaxCutOffs = 3;

inline constexpr std::string_view kInterruptedNote =
    "[Vornix] Your previous reply was interrupted (the connection dropped). Continue from where you left off without "
    "repeating what is already done.";
inline constexpr std::string_view kLengthNote =
    "[Vornix] Your last reply hit the output token limit (finish reason: length). Do not apologize, recap or repeat "
    "yourself: continue, breaking the remaining work into smaller pieces.";
inline constexpr std::string_view kCutOffFailureText = "AI의 응답이 계속 중간에 끊겼어요. 잠시 뒤 다시 보내 주세요.";
inline constexpr std::string_view kContentFilterText =
    "AI 제공자의 콘텐츠 필터가 이 응답을 막았어요. 요청을 바꿔서 다시 보내 주세요.";
inline constexpr std::string_view kStepsUsedUpText =
    "[Vornix] This request has used all the steps it may take, so tools are off now. Reply to the student with text "
    "only \u2014 what is done, what is left to do, and that sending \"\uacc4\uc18d\" carries on. Do not call tools.";

// The notice at the end of a run that used its steps.
std::string step_notice_text();

// How a run ended: success, or failure with the HTTP status (0 when none) and the text shown.
struct RunFailure {
  std::uint16_t status = 0;
  std::string text;
  bool operator==(const RunFailure&) const = default;
};
using RunOutcome = std::expected<void, RunFailure>;

// The token count reported with the latest reply and the conversation's length right after it.
struct UsageMark {
  bool known = false;
  std::uint64_t tokens = 0;
  std::size_t message_count = 0;
};

// What one loop run keeps across its steps.
struct LoopState {
  std::shared_ptr<const net::HttpClient> client;
  ModelInfo model_info;
  std::uint64_t fixed_chars = 0;
  std::uint64_t steps_used = 0;
  std::uint64_t step_allowance = kStepAllowance;
  UsageMark usage_mark;
  LogMarks log_marks;
  std::vector<ToolCall> calls;  // every call started in this loop run, oldest first
  std::uint64_t follow_ups = 0;
  std::uint64_t cut_offs = 0;
  bool files_changed = false;
  bool forced_compaction_done = false;
  bool asked_student = false;
  bool repeat_stop = false;
};

// The compaction threshold and keep budgets for a model (token counts).
struct CompactionLimits {
  std::uint64_t threshold = 0;           // compact before a request once the estimate reaches it
  std::uint64_t keep_budget = 0;         // keep budget of that compaction
  std::uint64_t rejected_keep_budget = 0;  // after the provider refused the request as too long
};
CompactionLimits compaction_limits(std::uint64_t context_length, std::uint64_t max_tokens);

// The token estimate of the conversation before a request.
std::uint64_t estimate_tokens(const UsageMark& mark, std::uint64_t fixed_chars,
                              const std::vector<nlohmann::json>& messages);

// Carries out one request of a conversation. Blocks the calling thread (the run's own, never the
// fixed task pool): tool calls and the type check go to the blocking pool.
RunOutcome run_agent_loop(const RunContext& context, const std::string& chat_url, const std::string& cookie,
                          const std::filesystem::path& activity_dir, const std::filesystem::path& runtime_root,
                          const std::string& system_prompt, const UndoSnapshot& snapshot_dir, bool plan);

}  // namespace vornix::agent
