/*
 * Builds the message list of a chat request from the stored history. build_chat_messages first
 * pairs calls with results, then finds the latest student message in the paired list, because that
 * position decides which reasoning details go out. Each message is then reduced to what ModelInfo
 * lets through and placed behind the system prompt. Cache marks come last, since they rewrite
 * content into parts and count positions from the end of the finished list.
 */
#include "agent/shared/wire_messages.hpp"

#include <algorithm>

#include "agent/shared/json_text.hpp"
#include "base/utf8.hpp"

namespace vornix::agent {

using nlohmann::json;

namespace {

json interrupted_result(const std::string& id) {
  return json{{"role", "tool"}, {"tool_call_id", id}, {"content", kInterruptedCallText}};
}

bool role_is(const json& message, std::string_view role) {
  const auto* r = text_member(message, "role");
  return r && *r == role;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// An assistant message with neither text nor calls (a run stopped before any output, an empty
// reply) stays in the stored conversation, but providers refuse it ("content": null without calls),
// so it is not sent.
bool is_empty_assistant(const json& message) {
  if (!role_is(message, "assistant")) return false;
  const auto* content = member(message, "content");
  bool no_text = !content || content->is_null() ||
                 (content->is_string() && content->get_ref<const std::string&>().empty()) ||
                 (content->is_array() && content->empty());
  const auto* calls = member(message, "tool_calls");
  bool no_calls = !calls || !calls->is_array() || calls->empty();
  return no_text && no_calls;
}

// Every tool result right behind the call that asked for it; calls left unanswered get the
// interrupted-call result so that the provider accepts the history.
std::vector<json> pair_calls_and_results(std::vector<ChatMessage> history) {
  std::vector<json> out;
  out.reserve(history.size());
  // Ids of the calls in the latest assistant message that still wait for a result, in call order.
  std::vector<std::string> pending;
  auto flush = [&] {
    for (const auto& id : pending) out.push_back(interrupted_result(id));
    pending.clear();
  };
  for (auto& message : history) {
    if (role_is(message, "tool")) {
      const auto* id = text_member(message, "tool_call_id");
      std::string key = id ? *id : std::string();
      auto it = std::find(pending.begin(), pending.end(), key);
      // A result that matches no waiting call is dropped: a duplicate, one with an unknown id, or
      // one that comes after another message has closed the calls.
      if (it == pending.end()) continue;
      pending.erase(it);
      out.push_back(std::move(message));
      continue;
    }
    // Any other message closes the open calls, so their interrupted results must go out before it:
    // calls a and b, a result for b, then a user message give the calls, b, interrupted a, user.
    flush();
    if (is_empty_assistant(message)) continue;
    if (role_is(message, "assistant")) {
      const auto* calls = member(message, "tool_calls");
      if (calls && calls->is_array()) {
        for (const auto& call : *calls) {
          if (const auto* id = text_member(call, "id")) pending.push_back(*id);
        }
      }
    }
    out.push_back(std::move(message));
  }
  flush();
  return out;
}

// Searches from the end; gives 0 when there is none, which makes the caller's `i < boundary` false
// throughout, so no reasoning is dropped for its age.
std::size_t latest_student_message(const std::vector<json>& messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (!role_is(messages[i], "user")) continue;
    const auto* content = text_member(messages[i], "content");
    // Notes the program added itself do not count as the student's.
    if (content && !starts_with(*content, "[Vornix]") && !starts_with(*content, "[Vornix type check]")) return i;
  }
  return 0;
}

}  // namespace

std::vector<json> build_chat_messages(const ModelInfo& info, const std::string& system_prompt,
                                      std::vector<ChatMessage> history) {
  std::vector<json> messages = pair_calls_and_results(std::move(history));
  std::size_t boundary = latest_student_message(messages);
  std::vector<json> result;
  result.reserve(messages.size() + 1);
  result.push_back(json{{"role", "system"}, {"content", system_prompt}});
  for (std::size_t i = 0; i < messages.size(); ++i) {
    json& message = messages[i];
    // The index counts in messages, without the system prompt, as boundary does. Erasing by key
    // throws on a value that is no object, hence the check.
    if ((!info.send_reasoning_details || i < boundary) && message.is_object()) message.erase("reasoning_details");
    if (!info.send_images) message = wire_content(std::move(message));
    result.push_back(std::move(message));
  }

  std::string name = utf8::lower_for_ascii_match(info.model_name);
  std::size_t k = 0;
  if (starts_with(name, "anthropic/") || name.find("claude") != std::string::npos) {
    k = 2;
  } else if (starts_with(name, "qwen/")) {
    k = 1;
  }
  if (k > 0) {
    cache_control_parts(result.front());
    // Marks the last k messages besides the system prompt: with 5 entries and k = 2, indexes 3 and
    // 4. The size test keeps the unsigned subtraction from wrapping, and the lower bound of 1
    // leaves out the prompt, already marked.
    std::size_t first_marked = std::max<std::size_t>(1, result.size() > k ? result.size() - k : 1);
    for (std::size_t i = first_marked; i < result.size(); ++i) cache_control_parts(result[i]);
  }
  return result;
}

json wire_content(json message) {
  const auto* content = member(message, "content");
  if (!content || !content->is_array()) return message;
  auto is_picture = [](const json& part) {
    const auto* type = text_member(part, "type");
    return type && *type == "image_url";
  };
  if (std::none_of(content->begin(), content->end(), is_picture)) return message;
  std::string text;
  bool first = true;
  for (const auto& part : *content) {
    if (!first) text += '\n';
    first = false;
    if (is_picture(part)) {
      text += "[picture omitted]";
    } else if (const auto* t = text_member(part, "text")) {
      text += *t;
    }
  }
  // Assigned only now, since this destroys the part list that content points into. A text part "a"
  // and a picture have become "a", a line break and "[picture omitted]".
  message["content"] = std::move(text);
  return message;
}

void cache_control_parts(json& message) {
  if (!message.is_object()) return;
  auto it = message.find("content");
  if (it == message.end()) return;
  json& content = *it;
  const json mark = {{"type", "ephemeral"}};
  if (content.is_string()) {
    // An empty text stays a plain string; other text becomes a list of one part, since the mark is
    // set on a part.
    if (content.get_ref<const std::string&>().empty()) return;
    json part = {{"type", "text"}, {"text", content}, {"cache_control", mark}};
    content = json::array({std::move(part)});
  } else if (content.is_array()) {
    // From the back, so the last text part gets the mark; a list without one is left unmarked.
    for (auto part = content.rbegin(); part != content.rend(); ++part) {
      const auto* type = text_member(*part, "type");
      if (type && *type == "text") {
        (*part)["cache_control"] = mark;
        return;
      }
    }
  }
}

std::size_t message_char_count(const json& message) {
  std::size_t count = 0;
  if (const auto* content = text_member(message, "content")) count += utf8::char_count(*content);
  if (const auto* calls = member(message, "tool_calls"); calls && calls->is_array()) {
    for (const auto& call : *calls) {
      const auto* function = member(call, "function");
      // Arguments held as anything but a string add nothing.
      if (const auto* args = function ? text_member(*function, "arguments") : nullptr) count += utf8::char_count(*args);
    }
  }
  return count;
}

}  // namespace vornix::agent
