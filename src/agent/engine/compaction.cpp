/*
 * Replaces the older part of a conversation with a summary and keeps the newer messages as they
 * are. The keep budget decides the split, a quiet request asks for the summary, and the answer
 * becomes a checkpoint message at the front. The history is stored only near the end, so each
 * earlier return leaves it as it was.
 */
#include "agent/engine/compaction.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"
#include "agent/conversation/chat_store.hpp"
#include "agent/engine/ai_client.hpp"
#include "agent/engine/loop_parts.hpp"
#include "base/utf8.hpp"

namespace vornix::agent {

using nlohmann::json;

bool compact_conversation(const RunContext& context, const net::HttpClient& client, const std::string& chat_url,
                          const std::string& cookie, std::uint64_t keep_budget) {
  std::vector<ChatMessage> history = read_chat_history(context.app, context.conversation);
  if (history.empty()) return false;
  auto split = choose_compaction_split(history, keep_budget);
  if (!split) return false;
  // A checkpoint before the split means an earlier summary is among the messages being replaced,
  // so the request is built as an update.
  bool update = std::any_of(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(*split),
                            [](const json& message) { return is_checkpoint_message(message); });
  std::string body = summary_request_body(compaction_transcript(history, *split), update);
  AiRequest request = make_ai_request(chat_url, std::move(body), context.request_kind, context.run_tag, cookie);

  ChatResult result = send_with_retries(client, request, StreamSink::quiet(), retry_context(context));
  if (!result) {
    emit_event(context, notice_event(std::string(kCompactionFailedPrefix) + result.error().message));
    return false;
  }
  std::string_view summary = utf8::trim(result->reply.content);
  // Asked after the request returns, so a run cancelled meanwhile does not replace its history.
  if (summary.empty() || run_cancelled(context)) return false;

  std::vector<ChatMessage> compacted;
  // With 10 messages and a split at 6, this is 4 kept plus 1 checkpoint.
  compacted.reserve(history.size() - *split + 1);
  compacted.push_back(checkpoint_message(summary));
  for (std::size_t i = *split; i < history.size(); ++i) compacted.push_back(std::move(history[i]));
  store_chat_history(context, std::move(compacted));
  emit_event(context, notice_event(std::string(kCompactedNotice)));
  return true;
}

}  // namespace vornix::agent
