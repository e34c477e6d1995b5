/*
 * Runs the tool calls of one model reply and stores their results in the chat. Calls are handled
 * batch by batch: neighbours that the registry marks as parallel safe run at the same time, any
 * other call runs alone. Starting and collecting are separate passes, so results enter the chat in
 * call order whichever tool finishes first. LoopState carries the call list, the repeat stop, the
 * changed-files flag and the log marks, some of which the end-of-turn checks read later. The
 * returned StepEnd says whether the loop goes on.
 */
#include <algorithm>
#include <exception>
#include <future>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"
#include "agent/conversation/chat_store.hpp"
#include "agent/conversation/run_guards.hpp"
#include "agent/engine/loop_parts.hpp"
#include "agent/shared/json_text.hpp"
#include "agent/shared/wire_messages.hpp"
#include "base/pool.hpp"
#include "base/utf8.hpp"

namespace vornix::agent {

using nlohmann::json;

namespace {

json tool_result_message(const std::string& id, std::string_view content) {
  return json{{"role", "tool"}, {"tool_call_id", id}, {"content", content}};
}

// What is kept of arguments nested too deep: enough for the model and the student to see the call.
constexpr std::size_t kKeptArgumentChars = 200;

std::string crash_text(std::string_view what) { return "tool crashed: " + std::string(what); }

// Runs on the blocking pool: a tool may block on files, processes or the network for long, and
// runs that fill the fixed task pool would otherwise wait forever for their own calls.
std::future<ToolOutcome> start_call(std::shared_ptr<const ToolRegistry> tools, ToolCall call, RunContext context,
                                    std::uint64_t repeat, RunSettings settings) {
  // The task owns its copies, and the shared pointer keeps the registry alive until the call is
  // over. A throwing tool becomes a failed outcome, so the model still gets an answer.
  return blocking_pool().submit([tools = std::move(tools), call = std::move(call), context = std::move(context),
                                 repeat, settings = std::move(settings)]() -> ToolOutcome {
    try {
      return tools->run_tool_call(call, context, repeat, settings);
    } catch (const std::exception& e) {
      return ToolOutcome{crash_text(e.what()), false, std::nullopt};
    } catch (...) {
      return ToolOutcome{crash_text("unknown failure"), false, std::nullopt};
    }
  });
}

// A task can also fail outside its own try block, and get() would then throw and leave the
// remaining calls unanswered. get() empties the future, so each one is awaited once.
ToolOutcome await_call(std::future<ToolOutcome>& result) {
  try {
    return result.get();
  } catch (const std::exception& e) {
    return ToolOutcome{crash_text(e.what()), false, std::nullopt};
  } catch (...) {
    return ToolOutcome{crash_text("unknown failure"), false, std::nullopt};
  }
}

}  // namespace

// Calls to these tools leave the log marks alone, so error lines written since the last other call
// stay new for the end-of-turn scan.
bool is_log_neutral_tool(const ToolRegistry& tools, std::string_view name) {
  return tools.parallel_safe(name) || name == "ask_student";
}

// The end is past begin whenever begin is in range, so the caller's loop advances. With safe,
// safe, unsafe, safe the batches end at 2, 3 and 4.
std::size_t tool_batch_end(const ToolRegistry& tools, const std::vector<ToolCall>& calls, std::size_t begin) {
  if (begin >= calls.size()) return calls.size();
  if (!tools.parallel_safe(calls[begin].name)) return begin + 1;
  std::size_t end = begin + 1;
  while (end < calls.size() && tools.parallel_safe(calls[end].name)) ++end;
  return end;
}

// Counts the unbroken run of identical calls at the end of the list, this one included: after A,
// B, A, A another A gives 3, while B gives 1. Arguments are compared as text, so other spacing
// makes another call.
std::uint64_t repeat_count(const std::vector<ToolCall>& earlier, const ToolCall& call) {
  std::uint64_t n = 1;
  for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
    if (it->name != call.name || it->arguments != call.arguments) break;
    ++n;
  }
  return n;
}

std::string kept_arguments(const std::string& arguments) {
  if (json_depth_within(arguments)) return arguments;
  return std::string(utf8::first_chars(arguments, kKeptArgumentChars));
}

bool holds_picture(const json& message) {
  const json* content = member(message, "content");
  if (!content || !content->is_array()) return false;
  return std::any_of(content->begin(), content->end(), [](const json& part) {
    const auto* type = text_member(part, "type");
    return type && *type == "image_url";
  });
}

void prune_pictures(std::vector<json>& history, std::size_t added) {
  std::size_t seen = 0;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (!holds_picture(*it)) continue;
    // Walks from newest to oldest and counts the new pictures first. With one added, the newest
    // old picture stays (1 + 1 = 2) and older ones are converted; with two added, all old ones
    // are. Messages keep their places.
    if (added + ++seen >= 3) *it = wire_content(std::move(*it));
  }
}

StepEnd run_tool_step(const LoopRun& run, LoopState& state, const std::vector<ToolCall>& calls, bool cut_by_length) {
  const RunContext& context = run.context;
  RunSettings settings{state.client,       run.chat_url, run.cookie, run.activity_dir,
                       run.runtime_root,   run.snapshot_dir, run.plan, state.model_info.send_images,
                       cut_by_length};
  // These two flags belong to one step; files_changed is not reset here and stays set until a type
  // check has reported.
  state.asked_student = false;
  state.repeat_stop = false;
  std::vector<json> pictures;

  for (std::size_t begin = 0; begin < calls.size();) {
    std::size_t end = tool_batch_end(*run.tools, calls, begin);
    // Tested only between batches, so a started batch is always collected. Skipped calls still get
    // a tool message, because the chat format wants an answer for every tool call id.
    if (state.repeat_stop || run_cancelled(context)) {
      std::string_view text = state.repeat_stop ? kNotRunText : kStoppedText;
      for (std::size_t i = begin; i < end; ++i) append_chat_message(context, tool_result_message(calls[i].id, text));
      begin = end;
      continue;
    }

    struct Started {
      std::uint64_t repeat;
      std::future<ToolOutcome> result;
    };
    std::vector<Started> started;
    for (std::size_t i = begin; i < end; ++i) {
      const ToolCall& call = calls[i];
      // The tool gets the arguments as sent (it refuses what is nested too deep); the rest of the
      // run sees them as kept.
      ToolCall kept{call.id, call.name, kept_arguments(call.arguments)};
      emit_event(context, tool_event(kept.id, kept.name, kept.arguments));
      // state.calls holds arguments as kept, so the kept form is compared. Each call is added
      // before the next is counted, so twins within one batch count as 1 and 2.
      std::uint64_t n = repeat_count(state.calls, kept);
      state.calls.push_back(std::move(kept));
      started.push_back(Started{n, start_call(run.tools, call, context, n, settings)});
    }

    for (std::size_t i = begin; i < end; ++i) {
      const ToolCall& call = calls[i];
      Started& entry = started[i - begin];
      ToolOutcome outcome = await_call(entry.result);
      if (outcome.attachment) pictures.push_back(std::move(*outcome.attachment));
      if (outcome.changed_typescript) state.files_changed = true;
      if (outcome.ok && call.name == "ask_student") state.asked_student = true;
      if (!is_log_neutral_tool(*run.tools, call.name)) state.log_marks = current_log_marks(run.activity_dir);
      StoredToolOutput stored = run.tools->store_long_tool_output(run.activity_dir, call.name, outcome.text, context);
      emit_event(context, tool_result_event(call.id, outcome.ok, stored.chat_copy));
      append_chat_message(context, tool_result_message(call.id, stored.model_copy));
      // The fourth identical call in a row has still run and its result is stored; only later
      // batches are refused.
      if (entry.repeat >= 4) state.repeat_stop = true;
    }
    begin = end;
  }

  if (state.repeat_stop) {
    emit_event(context, notice_event(std::string(kRepeatStopNotice)));
    return StepEnd::end_run;
  }
  // Pictures wait until every tool message is stored, so they don't separate the results of one
  // reply.
  if (!pictures.empty()) {
    std::vector<json> history = read_chat_history(context.app, context.conversation);
    prune_pictures(history, pictures.size());
    for (auto& picture : pictures) history.push_back(std::move(picture));
    store_chat_history(context, std::move(history));
  }
  for (auto& text : take_queued_messages(context)) {
    append_chat_message(context, json{{"role", "user"}, {"content", std::move(text)}});
  }
  return state.asked_student ? StepEnd::end_run : StepEnd::go_on;
}

}  // namespace vornix::agent
