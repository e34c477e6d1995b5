// The parts of compaction that only look at messages and build texts.
#include <nlohmann/json.hpp>

#include "agent/engine/chat_request.hpp"
#include "agent/engine/compaction.hpp"
#include "agent/shared/json_text.hpp"
#include "agent/shared/text_limits.hpp"

namespace vornix::agent {

using nlohmann::json;

namespace {

constexpr std::string_view kCheckpointClose =
    "\n</conversation-checkpoint>\n\n(The conversation before this point was summarized above. Continue from here.)";

constexpr std::string_view kInstructionsHead =
    "Summarize only what the student and the assistant said and did. Leave out the assistant's standing "
    "instructions and the project's AGENTS.md: the next agent receives those separately.\n\n";
constexpr std::string_view kInstructionsTail =
    "\n\nDo not continue the task or call tools. Return only the structured summary, with no preamble or "
    "commentary.";

// A checkpoint also has the role "user", so it is excluded here; otherwise a split could land on a
// summary and keep it as if the student had written it.
bool is_user_turn(const json& message) {
  const auto* role = text_member(message, "role");
  return role && *role == "user" && !is_checkpoint_message(message);
}

std::string text_or_empty(const json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

template <std::size_t N>
void append_lines(std::string& out, const std::array<std::string_view, N>& lines) {
  // Breaks go only between entries, so the text ends without one and the caller adds its own
  // spacing.
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
}

}  // namespace

bool is_checkpoint_message(const json& message) {
  const auto* role = text_member(message, "role");
  const auto* content = text_member(message, "content");
  return role && *role == "user" && content && content->starts_with(kCheckpointOpen);
}

// Walks back from the newest message, adding up sizes, and stops at the first student turn where
// the sum has reached the budget. With sizes user 80, assistant 50, user 30, assistant 40 and a
// budget of 60, the sums are 40, then 70 at index 2, which is returned. With a budget of 100 the
// walk ends at index 0, and there is nothing older to summarise.
std::optional<std::size_t> choose_compaction_split(const std::vector<ChatMessage>& messages,
                                                   std::uint64_t keep_budget) {
  std::uint64_t sum = 0;
  for (std::size_t i = messages.size(); i-- > 0;) {
    sum += message_char_count(messages[i]);
    if (sum < keep_budget || !is_user_turn(messages[i])) continue;
    // The budget is reached at a student turn: nothing older to summarise when it is the first.
    if (i == 0) return std::nullopt;
    return i;
  }
  // Reached when no student turn met the budget, for instance when the oldest message is a
  // checkpoint. The newest student turn becomes the split: with checkpoint 3000, user 50,
  // assistant 200 and a budget of 1000, index 1 is returned and the checkpoint alone is summarised
  // again.
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (is_user_turn(messages[i])) return i == 0 ? std::nullopt : std::optional<std::size_t>(i);
  }
  return std::nullopt;
}

std::string compaction_transcript(const std::vector<ChatMessage>& messages, std::size_t end) {
  std::string out;
  for (std::size_t i = 0; i < end && i < messages.size(); ++i) {
    const json& message = messages[i];
    std::string role = text_or_empty(member(message, "role"));
    // Content that is not a string becomes an empty text, so such a message adds no text line.
    std::string text = text_or_empty(member(message, "content"));
    if (role == "tool") {
      out += "tool result: ";
      out += truncate_chars(text, 1250);
      out += '\n';
      continue;
    }
    // Other roles, such as "system", stay out of the summary. An earlier checkpoint passes as
    // "user" with its opening tag intact, which is what the update preface refers to.
    if (role != "user" && role != "assistant") continue;
    if (!text.empty()) {
      out += role;
      out += ": ";
      out += text;
      out += '\n';
    }
    // Calls are looked at even when the text was empty, since an assistant message may consist of
    // calls alone.
    const auto* calls = member(message, "tool_calls");
    if (!calls || !calls->is_array()) continue;
    for (const auto& call : *calls) {
      const json* function = member(call, "function");
      std::string name = function ? text_or_empty(member(*function, "name")) : std::string();
      std::string arguments = function ? text_or_empty(member(*function, "arguments")) : std::string();
      out += "assistant \u2192 tool ";
      out += name;
      out += '(';
      out += truncate_chars(arguments, 600);
      out += ")\n";
    }
  }
  return out;
}

std::string summary_user_text(std::string_view transcript, bool update) {
  // The closing tag gets its own line because each transcript entry ends with a line break; an
  // empty transcript works too, as the opening tag brings its own.
  std::string out = "<transcript>\n";
  out += transcript;
  out += "</transcript>\n\n";
  out += update ? kUpdateSummaryPreface : kNewSummaryPreface;
  out += kInstructionsHead;
  append_lines(out, kSummaryFormatLines);
  out += "\n\n";
  append_lines(out, kSummaryRuleLines);
  out += kInstructionsTail;
  return out;
}

std::string summary_request_body(std::string_view transcript, bool update) {
  std::vector<json> messages;
  messages.push_back(json{{"role", "system"}, {"content", kSummarySystemText}});
  messages.push_back(json{{"role", "user"}, {"content", summary_user_text(transcript, update)}});
  return plain_request_body(messages);
}

ChatMessage checkpoint_message(std::string_view summary) {
  // The content has to begin with this exact tag, because is_checkpoint_message recognises a
  // checkpoint by it in later compactions.
  std::string content(kCheckpointOpen);
  content += '\n';
  content += summary;
  content += kCheckpointClose;
  return json{{"role", "user"}, {"content", std::move(content)}};
}

}  // namespace vornix::agent
