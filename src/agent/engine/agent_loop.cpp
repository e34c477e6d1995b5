/*
 * Drives one agent run as a loop of model requests until the run finishes, fails, is cancelled or
 * has no steps left. Each step reads the chat history afresh, compacts it when the token estimate
 * is too high, sends it with the tool list, and stores the reply. A reply with tool calls goes to
 * the tool step and one without goes to the end-of-turn checks; either may end the run or let the
 * loop go on. The history lives in the chat store, while the counters, model limits and last usage
 * figure live in one state object shared by the steps.
 */
#include "agent/engine/agent_loop.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"
#include "agent/conversation/chat_store.hpp"
#include "agent/conversation/run_guards.hpp"
#include "agent/engine/ai_client.hpp"
#include "agent/engine/compaction.hpp"
#include "agent/engine/loop_parts.hpp"
#include "agent/shared/json_text.hpp"
#include "agent/shared/wire_messages.hpp"
#include "base/utf8.hpp"
#include "shell/state_registry.hpp"

namespace vornix::agent {

using nlohmann::json;

namespace {

// Stops at zero, because an unsigned difference would wrap to a huge number when b is larger.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

RunOutcome failure(std::uint16_t status, std::string text) {
  return std::unexpected(RunFailure{status, std::move(text)});
}

// Empty text becomes null, which reply() tests to decide whether a cut-off answer is worth
// storing. Calls are left out for a cut-off reply: they will not be run, and a stored call without
// its result makes the history invalid for the chat format.
json assistant_message(const ChatReply& reply, bool with_calls) {
  json message{{"role", "assistant"}};
  message["content"] = reply.content.empty() ? json(nullptr) : json(reply.content);
  if (!reply.reasoning_details.empty()) message["reasoning_details"] = reply.reasoning_details;
  if (with_calls && !reply.tool_calls.empty()) {
    json calls = json::array();
    for (const auto& call : reply.tool_calls) {
      calls.push_back(json{{"id", call.id},
                           {"type", "function"},
                           {"function", {{"name", call.name}, {"arguments", kept_arguments(call.arguments)}}}});
    }
    message["tool_calls"] = std::move(calls);
  }
  return message;
}

// prompt_tokens + completion_tokens, each only when it is a non-negative whole number.
std::uint64_t usage_tokens(const json& usage) {
  // Stays 0 when neither count is usable, which reply() takes as usage unknown.
  std::uint64_t total = 0;
  for (const char* key : {"prompt_tokens", "completion_tokens"}) {
    if (const json* value = member(usage, key)) total += json_uint(*value).value_or(0);
  }
  return total;
}

// Holds references to the run and the prompt, so both must outlive run().
class LoopRunner {
 public:
  LoopRunner(const LoopRun& run, const std::string& system_prompt) : run_(run), system_prompt_(system_prompt) {}

  RunOutcome run() {
    state_.client = std::make_shared<const net::HttpClient>(make_ai_client());
    state_.model_info = model_info_from_entry(fetch_model_info(run_.cookie, *state_.client, run_.chat_url));
    state_.log_marks = current_log_marks(run_.activity_dir);
    // The tool list depends on the model info, so this follows the fetch. It is the part of each
    // request that the history does not show, counted once for estimates made without a usage
    // figure.
    state_.fixed_chars = utf8::char_count(system_prompt_) + utf8::char_count(compact_json(tools()));
    for (;;) {
      // Tested before counting, so an allowance of 3 gives three full steps and then the closing
      // request. A step spent on a rejected or cut-off request counts too.
      if (state_.steps_used >= state_.step_allowance) return final_request();
      ++state_.steps_used;
      if (run_cancelled(context())) return {};
      if (auto end = step()) return *end;
    }
  }

 private:
  const RunContext& context() const { return run_.context; }
  json tools() const { return run_.tools->build_tool_list(state_.model_info.send_images, run_.plan); }
  std::vector<ChatMessage> history() const { return read_chat_history(context().app, context().conversation); }

  // The conversation's length afterwards.
  std::size_t append(json message) { return append_chat_message(context(), std::move(message)); }

  void notice(std::string text) { emit_event(context(), notice_event(std::move(text))); }

  ChatResult send(std::string body, const StreamSink& sink) {
    AiRequest request =
        make_ai_request(run_.chat_url, std::move(body), context().request_kind, context().run_tag, run_.cookie);
    return send_with_retries(*state_.client, request, sink, retry_context(context()));
  }

  bool compact(std::uint64_t keep_budget) {
    return compact_conversation(context(), *state_.client, run_.chat_url, run_.cookie, keep_budget);
  }

  // One step after its count and cancel check; a value when the run ends.
  std::optional<RunOutcome> step() {
    const ModelInfo& info = state_.model_info;
    CompactionLimits limits = compaction_limits(info.context_length, info.max_tokens);
    std::vector<ChatMessage> messages = history();
    if (estimate_tokens(state_.usage_mark, state_.fixed_chars, messages) >= limits.threshold) {
      // The last usage figure describes the longer history, so after compaction it would keep the
      // estimate high and set off another compaction.
      if (compact(limits.keep_budget)) state_.usage_mark.known = false;
      messages = history();
    }
    std::string body = step_request_body(info, build_chat_messages(info, system_prompt_, std::move(messages)), tools());
    ChatResult result =
        send(std::move(body), StreamSink::live([this](json event) { emit_event(context(), std::move(event)); }));
    if (!result) return failed_request(result.error(), limits);
    return reply(result->reply, result->complete);
  }

  // No value means the next step tries again. Compaction forced by a context-length error happens
  // once per run; a second such error can only be answered by lowering the model info, or it ends
  // the run.
  std::optional<RunOutcome> failed_request(const AiError& error, const CompactionLimits& limits) {
    if (!state_.forced_compaction_done && is_context_length_error(error.status, error.message)) {
      state_.forced_compaction_done = true;
      if (!compact(limits.rejected_keep_budget)) return failure(error.status, error.message);
      state_.usage_mark.known = false;
      return std::nullopt;
    }
    if (lower_model_info(state_.model_info, error.status, error.message)) return std::nullopt;
    return failure(error.status, error.message);
  }

  std::optional<RunOutcome> reply(const ChatReply& reply, bool complete) {
    if (reply.finish_reason == "content_filter") return failure(0, std::string(kContentFilterText));
    std::optional<std::string_view> note;
    if (!complete) {
      // A cancelled run gets no note, since nothing should ask the model to carry on.
      if (!run_cancelled(context())) note = kInterruptedNote;
    } else if (reply.finish_reason == "length" && reply.tool_calls.empty()) {
      note = kLengthNote;
    }
    json message = assistant_message(reply, !note);

    if (note) {
      // With no text there is nothing to keep, and only the note is added.
      if (!message["content"].is_null()) append(std::move(message));
      // Counts cut-offs in a row, as a whole reply resets it. On the last one the partial text is
      // already stored but no new note follows.
      if (++state_.cut_offs >= kMaxCutOffs) return failure(0, std::string(kCutOffFailureText));
      append(json{{"role", "user"}, {"content", *note}});
      return std::nullopt;
    }

    state_.cut_offs = 0;
    const std::size_t length = append(std::move(message));
    // Without usage the earlier mark stays, and the estimate adds the characters of the messages
    // since then.
    if (reply.usage) {
      std::uint64_t tokens = usage_tokens(*reply.usage);
      state_.usage_mark.known = tokens > 0;
      if (tokens > 0) {
        state_.usage_mark.tokens = tokens;
        // The length includes the reply just stored, whose tokens are in the completion count.
        // With 12 messages now, the next estimate adds characters from index 12 on.
        state_.usage_mark.message_count = length;
      }
    }
    StepEnd end = reply.tool_calls.empty()
                      ? run_end_of_turn_checks(run_, state_)
                      : run_tool_step(run_, state_, reply.tool_calls, reply.finish_reason == "length");
    if (end == StepEnd::end_run) return RunOutcome{};
    return std::nullopt;
  }

  // Asks for a closing answer in text only; tool calls in it are neither stored nor run. A failed
  // request or blank answer is passed over, and the run still ends with the notice and without an
  // error.
  RunOutcome final_request() {
    if (!run_cancelled(context())) {
      append(json{{"role", "user"}, {"content", kStepsUsedUpText}});
      const ModelInfo& info = state_.model_info;
      std::string body = final_request_body(info, build_chat_messages(info, system_prompt_, history()), tools());
      ChatResult result =
          send(std::move(body), StreamSink::text_only([this](json event) { emit_event(context(), std::move(event)); }));
      if (result && !utf8::trim(result->reply.content).empty()) {
        append(json{{"role", "assistant"}, {"content", result->reply.content}});
      }
    }
    notice(step_notice_text());
    return {};
  }

  const LoopRun& run_;
  const std::string& system_prompt_;
  LoopState state_;
};

}  // namespace

std::string step_notice_text() {
  return "한 번에 할 수 있는 단계(" + std::to_string(kStepAllowance) + "번)를 다 썼어요. 이어서 하려면 \"계속\"이라고 보내 주세요.";
}

// Room is the context less a reserve (a tenth, at least 16000) and the output limit. For 200000
// and 32000: 200000 - 20000 - 32000 = 148000, so threshold and keep budget are 148000 and the
// budget after a rejection is 37000. An unknown context of 0 gives room 0, and the lower bounds
// yield 20000, 40000 and 10000.
CompactionLimits compaction_limits(std::uint64_t context_length, std::uint64_t max_tokens) {
  std::uint64_t room = minus(minus(context_length, std::max<std::uint64_t>(context_length / 10, 16000)), max_tokens);
  CompactionLimits limits;
  limits.threshold = std::clamp<std::uint64_t>(room, 20000, 150000);
  limits.keep_budget = std::clamp<std::uint64_t>(limits.threshold, 40000, 150000);
  limits.rejected_keep_budget = std::clamp<std::uint64_t>(room, 40000, 150000) / 4;
  return limits;
}

// Takes four characters as one token. A mark of 5000 tokens at 10 messages, with 800 characters
// added since, gives 5200. A history shorter than the mark has been cut, so everything is counted
// anew.
std::uint64_t estimate_tokens(const UsageMark& mark, std::uint64_t fixed_chars, const std::vector<json>& messages) {
  if (mark.known && messages.size() >= mark.message_count) {
    std::uint64_t added = 0;
    for (std::size_t i = mark.message_count; i < messages.size(); ++i) added += message_char_count(messages[i]);
    return mark.tokens + added / 4;
  }
  std::uint64_t chars = fixed_chars;
  for (const auto& message : messages) chars += message_char_count(message);
  return chars / 4;
}

bool run_cancelled(const RunContext& context) { return agent_run_cancelled(context.app, context.run_id); }

void emit_event(const RunContext& context, json event) { emit_run_event(context, std::move(event)); }

RetryContext retry_context(const RunContext& context) {
  RetryContext retry;
  retry.cancelled = [app = context.app, id = context.run_id] { return agent_run_cancelled(app, id); };
  retry.emit_event = [context](json event) { emit_run_event(context, std::move(event)); };
  // A borrowed pointer: the clock must live as long as the retry context is used.
  retry.clock = context.clock.get();
  return retry;
}

RunOutcome run_agent_loop(const RunContext& context, const std::string& chat_url, const std::string& cookie,
                          const std::filesystem::path& activity_dir, const std::filesystem::path& runtime_root,
                          const std::string& system_prompt, const UndoSnapshot& snapshot_dir, bool plan) {
  LoopRun run{context,      find_tool_registry(context.app.states.get()),
              chat_url,     cookie,
              activity_dir, runtime_root,
              snapshot_dir, plan};
  return LoopRunner(run, system_prompt).run();
}

}  // namespace vornix::agent
