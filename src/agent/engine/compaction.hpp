#pragma once
// Compaction: the older part of a long conversation replaced by a summary the model writes, the
// checkpoint, followed by the newest messages unchanged from a student turn on.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/shared/wire_messages.hpp"
#include "net/http_client.hpp"

namespace vornix::agent {

struct RunContext;

inline constexpr std::string_view kCheckpointOpen = "<conversation-checkpoint>";
inline constexpr std::string_view kCompactedNotice = "대화가 길어져 앞부분을 요약했어요. 요약은 그대로 이어서 쓰여요.";
inline constexpr std::string_view kCompactionFailedPrefix = "대화 요약에 실패했어요: ";

inline constexpr std::string_view kSummarySystemText =
    "You summarize a coding conversation between a student and a coding agent, so that another agent can continue "
    "the work. Reply with the summary only.";
inline constexpr std::string_view kNewSummaryPreface =
    "You MUST summarize the transcript above into a structured summary that will be given to another agent to "
    "resume the work.\n\n";
inline constexpr std::string_view kUpdateSummaryPreface =
    "Update the existing checkpoint in the transcript above into one consolidated summary. Newer history takes "
    "precedence over it: keep its information unless newer history contradicts, supersedes or resolves it; move "
    "completed work out of Active, drop resolved blockers, keep pending work. Return only the updated Markdown "
    "sections, without the <conversation-checkpoint> wrapper.\n\n";

// The summary's format, one entry a line.
inline constexpr std::array<std::string_view, 31> kSummaryFormatLines = {
    "You MUST use this format for your response (you may omit sections that aren't applicable). Do not include the "
    "<template> tags in your response.",
    "<template>",
    "## Objective",
    "- [one or two brief sentences describing what the student is trying to build]",
    "",
    "## Requirements",
    "- [constraints, preferences, requirements, and scope boundaries stated by the student, or \"(none)\"]",
    "",
    "## Decisions",
    "- [decisions already made and why, or \"(none)\"]",
    "",
    "## Work State",
    "### Completed",
    "- [goals that have been completed; otherwise \"(none)\"]",
    "",
    "### Active",
    "- [goals currently being worked on; otherwise \"(none)\"]",
    "",
    "### Blocked",
    "- [anything blocking progress, and why; otherwise \"(none)\"]",
    "",
    "## Next Move",
    "1. [ordered list of next actions, or \"(none)\"]",
    "",
    "## Relevant Files",
    "The files another agent would need to open to continue (at most 15, most important first), not every file read "
    "or changed. If none, write \"(none)\".",
    "- `[path]`: [brief reason it matters]",
    "",
    "## Important Context",
    "- [facts the next agent cannot continue without and cannot easily find on its own; or \"(none)\"]",
    "</template>",
};

inline constexpr std::array<std::string_view, 7> kSummaryRuleLines = {
    "Rules:",
    "- Keep each section concise: terse single-line bullets, no prose paragraphs.",
    "- Prefer short references over restatement; leave out what the next agent can recover from the code.",
    "- Preserve exact file paths, symbols, commands, error strings and identifiers.",
    "- Carry forward only student requests that remain unanswered or need further action, in their exact wording.",
    "- Write in the language the student uses.",
    "- Do not mention the summary process or that the conversation was summarized.",
};

// A user message whose text content begins with the checkpoint's opening tag.
bool is_checkpoint_message(const nlohmann::json& message);

// Index of the split message (the first message kept), or nothing when there is nothing older to
// summarise. The kept part holds the newest messages worth at least `keep_budget` characters,
// extended back to a student turn.
std::optional<std::size_t> choose_compaction_split(const std::vector<ChatMessage>& messages,
                                                   std::uint64_t keep_budget);

// The lines that describe messages [0, end), the older part, for the summary request.
std::string compaction_transcript(const std::vector<ChatMessage>& messages, std::size_t end);

// The summary request's user message text; `update` when the older part holds a checkpoint.
std::string summary_user_text(std::string_view transcript, bool update);
// The summary request's body.
std::string summary_request_body(std::string_view transcript, bool update);

// The checkpoint message around a summary.
ChatMessage checkpoint_message(std::string_view summary);

// Replaces the older part of the run's conversation with a checkpoint; true when it did.
bool compact_conversation(const RunContext& context, const net::HttpClient& client, const std::string& chat_url,
                          const std::string& cookie, std::uint64_t keep_budget);

}  // namespace vornix::agent
