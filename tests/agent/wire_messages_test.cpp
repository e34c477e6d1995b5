/*
 * Checks how a stored chat history becomes the message list and request body sent to a model.
 * Histories are written as JSON text, run through build_chat_messages, and compared as compact
 * dumps, so a change in key order, spacing or message order fails a test. The later tests call the
 * smaller steps directly: flattening picture content, placing cache marks, counting characters,
 * and building bodies and headers. ModelInfo carries the switches that alter the output, and the
 * tests change its fields between calls to compare results for the same input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/engine/chat_request.hpp"
#include "agent/shared/wire_messages.hpp"

using namespace vornix::agent;
using nlohmann::json;

namespace {

std::vector<json> parse_list(const char* text) { return json::parse(text).get<std::vector<json>>(); }

// The wire messages after the system message, as compact JSON.
std::string wire(const ModelInfo& info, const char* history) {
  // The system prompt is fixed at "sys" and taken off after its role is checked, so the expected
  // strings list only what came from the history. Their keys must be in alphabetical order,
  // because nlohmann's default object type sorts them when dumped.
  auto messages = build_chat_messages(info, "sys", parse_list(history));
  EXPECT_EQ(messages.front()["role"], "system");
  messages.erase(messages.begin());
  return json(messages).dump();
}

// A fragment without braces, so a case can put "{" before it and the role and call id after it.
// The text is pasted in unescaped: if kInterruptedCallText gained a quote or a line break, the
// expected strings would no longer match the dump.
const std::string kInterrupted = std::string(R"("content":")") + kInterruptedCallText + R"(")";

}  // namespace

TEST(BuildChatMessages, PairsCallsWithResults) {
  ModelInfo info;
  struct Case {
    const char* name;
    const char* history;
    std::string want;
  };
  // A tool result stays only while it answers an open call of the assistant message before it.
  // With calls a and b and only a answered, a made-up result for b goes in before the user's
  // message, or at the end when the history stops there. Results keep the order they arrived in,
  // here B before A, and the call whose id is the number 7 gets no made-up result.
  const Case cases[] = {
      {"leading tool result dropped",
       R"([{"role":"tool","tool_call_id":"a","content":"x"},{"role":"user","content":"hi"}])",
       R"([{"content":"hi","role":"user"}])"},
      {"second call interrupted before user",
       R"([{"role":"assistant","tool_calls":[{"id":"a"},{"id":"b"}]},{"role":"tool","tool_call_id":"a","content":"r"},)"
       R"({"role":"user","content":"u"}])",
       R"([{"role":"assistant","tool_calls":[{"id":"a"},{"id":"b"}]},{"content":"r","role":"tool","tool_call_id":"a"},)"
       R"({)" +
           kInterrupted + R"(,"role":"tool","tool_call_id":"b"},{"content":"u","role":"user"}])"},
      {"closed mid-run", R"([{"role":"assistant","tool_calls":[{"id":"a"},{"id":"b"}]}])",
       R"([{"role":"assistant","tool_calls":[{"id":"a"},{"id":"b"}]},{)" + kInterrupted +
           R"(,"role":"tool","tool_call_id":"a"},{)" + kInterrupted + R"(,"role":"tool","tool_call_id":"b"}])"},
      {"repeated result dropped",
       R"([{"role":"assistant","tool_calls":[{"id":"a"}]},{"role":"tool","tool_call_id":"a","content":"1"},)"
       R"({"role":"tool","tool_call_id":"a","content":"2"}])",
       R"([{"role":"assistant","tool_calls":[{"id":"a"}]},{"content":"1","role":"tool","tool_call_id":"a"}])"},
      {"late result dropped, results out of order kept",
       R"([{"role":"assistant","tool_calls":[{"id":"a"},{"id":7},{"id":"b"}]},{"role":"tool","tool_call_id":"b",)"
       R"("content":"B"},{"role":"tool","tool_call_id":"a","content":"A"},{"role":"assistant","content":"ok"},)"
       R"({"role":"tool","tool_call_id":"a","content":"late"}])",
       R"([{"role":"assistant","tool_calls":[{"id":"a"},{"id":7},{"id":"b"}]},{"content":"B","role":"tool",)"
       R"("tool_call_id":"b"},{"content":"A","role":"tool","tool_call_id":"a"},{"content":"ok","role":"assistant"}])"},
      {"non-object kept", R"([5,{"role":"tool","tool_call_id":""}])", R"([5])"},
      {"assistant without text or calls left out",
       R"([{"role":"user","content":"u"},{"role":"assistant","content":null},{"role":"assistant","content":"",)"
       R"("tool_calls":[]},{"role":"assistant","content":null,"reasoning_details":[1]},{"role":"assistant",)"
       R"("content":"x"}])",
       R"([{"content":"u","role":"user"},{"content":"x","role":"assistant"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(wire(info, c.history), c.want) << c.name;
}

TEST(BuildChatMessages, ReasoningBoundaryAndPictures) {
  // The boundary here is "second", the last user message with plain text that does not open with a
  // "[Vornix" tag. Details before it are dropped (a1) and those after it are kept (a2, a3). The
  // closing picture message has a list as content and does not move the boundary; if it did, a2
  // and a3 would lose theirs too.
  const char* history = R"([
    {"role":"user","content":"first"},
    {"role":"assistant","content":"a1","reasoning_details":[1]},
    {"role":"user","content":"second"},
    {"role":"assistant","content":"a2","reasoning_details":[2]},
    {"role":"user","content":"[Vornix] note"},
    {"role":"assistant","content":"a3","reasoning_details":[3]},
    {"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"data:x"}}]}])";
  ModelInfo info;
  EXPECT_EQ(
      wire(info, history),
      R"([{"content":"first","role":"user"},{"content":"a1","role":"assistant"},{"content":"second","role":"user"},)"
      R"({"content":"a2","reasoning_details":[2],"role":"assistant"},{"content":"[Vornix] note","role":"user"},)"
      R"({"content":"a3","reasoning_details":[3],"role":"assistant"},)"
      R"({"content":[{"text":"look","type":"text"},{"image_url":{"url":"data:x"},"type":"image_url"}],)"
      R"("role":"user"}])");
  // Both switches off: the details go even after the boundary, and the picture message collapses
  // from a list of parts into one string with a placeholder line.
  info.send_reasoning_details = false;
  info.send_images = false;
  EXPECT_EQ(
      wire(info, history),
      R"([{"content":"first","role":"user"},{"content":"a1","role":"assistant"},{"content":"second","role":"user"},)"
      R"({"content":"a2","role":"assistant"},{"content":"[Vornix] note","role":"user"},)"
      R"({"content":"a3","role":"assistant"},{"content":"look\n[picture omitted]","role":"user"}])");
  // No student message at all: boundary 0, everything keeps its details.
  ModelInfo on;
  // The tag here is "[Vornix type check]" rather than "[Vornix]", so the match cannot depend on
  // the bracket closing right after the name.
  EXPECT_EQ(
      wire(
          on,
          R"([{"role":"user","content":"[Vornix type check] x"},{"role":"assistant","content":"a",)"
          R"("reasoning_details":[1]}])"),
      R"([{"content":"[Vornix type check] x","role":"user"},{"content":"a","reasoning_details":[1],)"
      R"("role":"assistant"}])");
}

TEST(BuildChatMessages, CacheMarksByModelFamily) {
  const char* three =
      R"([{"role":"user","content":"u1"},{"role":"assistant","content":"a"},{"role":"user","content":"u2"}])";
  // Gives one character per message, system first: M when the last content part carries a mark. It
  // needs a "content" key on every message, since reading a missing key of a const json is
  // undefined.
  auto marked = [](const std::vector<json>& messages) {
    std::string out;
    for (const auto& m : messages)
      out += m["content"].is_array() && m["content"].back().contains("cache_control") ? 'M' : '.';
    return out;
  };
  struct Case {
    std::string model;
    const char* history;
    std::string want;
  };
  // For "M.MM" the marks are on the system message and the last two messages; qwen models get the
  // system message and the last one only. Case is ignored for "ANTHROPIC/x", "claude" counts after
  // another vendor's prefix, but "x/qwen/" shows that qwen must lead the name.
  const Case cases[] = {
      {"ANTHROPIC/x", three, "M.MM"},
      {"google/claude-ish", three, "M.MM"},
      {"qwen/qwen3", three, "M..M"},
      {"openai/gpt", three, "...."},
      {"", three, "...."},
      {"anthropic/x", R"([{"role":"user","content":"u"}])", "MM"},
      {"x/qwen/", three, "...."},
  };
  for (const auto& c : cases) {
    ModelInfo info;
    info.model_name = c.model;
    EXPECT_EQ(marked(build_chat_messages(info, "sys", parse_list(c.history))), c.want) << c.model;
  }
  ModelInfo claude;
  claude.model_name = "claude";
  // An empty system prompt is still sent, and stays a plain string even for a model that takes
  // marks, because empty text is not marked.
  auto messages = build_chat_messages(claude, "", {});
  EXPECT_EQ(json(messages).dump(), R"([{"content":"","role":"system"}])");
}

TEST(WireHelpers, ContentCacheMarksAndCounts) {
  // Four parts are joined by three line breaks. The part without a known type and the bare string
  // each add an empty piece, hence the two breaks at the end.
  EXPECT_EQ(wire_content(json::parse(R"({"content":[{"type":"text","text":"a"},{"type":"image_url"},{"x":1},"s"]})")),
            json::parse(R"({"content":"a\n[picture omitted]\n\n"})"));
  json no_pictures = json::parse(R"({"content":[{"type":"text","text":"a"}]})");
  EXPECT_EQ(wire_content(no_pictures), no_pictures);

  struct Case {
    const char* in;
    const char* want;
  };
  // The mark goes on the last text part, even when a picture follows it, and a plain string is
  // first turned into a one-part list. Content with no text to mark must come back unchanged.
  const Case cases[] = {
      {R"({"content":"hi"})", R"({"content":[{"cache_control":{"type":"ephemeral"},"text":"hi","type":"text"}]})"},
      {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"},{"type":"image_url"}]})",
       R"({"content":[{"text":"a","type":"text"},{"cache_control":{"type":"ephemeral"},"text":"b","type":"text"},)"
       R"({"type":"image_url"}]})"},
      {R"({"content":[{"type":"image_url"}]})", R"({"content":[{"type":"image_url"}]})"},
      {R"({"content":""})", R"({"content":""})"},
      {R"({"content":null})", R"({"content":null})"},
      {R"({"role":"x"})", R"({"role":"x"})"},
      {R"({"content":{"a":1}})", R"({"content":{"a":1}})"},
  };
  for (const auto& c : cases) {
    json m = json::parse(c.in);
    cache_control_parts(m);
    EXPECT_EQ(m.dump(), c.want);
  }

  // Counts characters, not bytes: three Hangul syllables are 3, though they take 9 bytes in UTF-8.
  // Reasoning details add nothing.
  EXPECT_EQ(message_char_count(json::parse(R"({"content":"가나다","reasoning_details":"long long"})")), 3u);
  // The 7 is the length of {"p":1}. The call's id and name are not counted, nor are arguments that
  // are not a string.
  EXPECT_EQ(
      message_char_count(json::parse(
          R"({"content":null,"tool_calls":[{"id":"id","function":{"name":"read","arguments":"{\"p\":1}"}},)"
          R"({"function":{"arguments":5}}]})")),
      7u);
  EXPECT_EQ(message_char_count(json::parse(R"({"content":[{"type":"text","text":"abc"}]})")), 0u);
}

TEST(ChatRequest, BodiesAreCompactAndSorted) {
  ModelInfo info;
  std::vector<json> messages = {json{{"role", "user"}, {"content", "안녕 \"x\"\n"}}};
  // json::array keeps the outer list an array. The inner braces become objects because nlohmann
  // reads a list of pairs that start with a string as an object; "z" before "a" shows that nested
  // keys are sorted too.
  json tools =
      json::array({json{{"type", "function"}, {"function", {{"name", "f"}, {"parameters", {{"z", 1}, {"a", 2}}}}}}});
  EXPECT_EQ(
      step_request_body(info, messages, tools),
      R"({"max_tokens":24000,"messages":[{"content":"안녕 \"x\"\n","role":"user"}],"model":"default",)"
      R"("reasoning":{"effort":"medium"},"stream":true,"tools":[{"function":{"name":"f","parameters":{"a":2,"z":1}},)"
      R"("type":"function"}]})");
  info.send_reasoning = false;
  info.max_tokens = 4000;
  EXPECT_EQ(step_request_body(info, {}, json::array()),
            R"({"max_tokens":4000,"messages":[],"model":"default","stream":true,"tools":[]})");
  info.send_reasoning = true;
  // Reasoning is switched back on, yet the final body leaves it out and adds tool_choice "none";
  // the tools list is still sent.
  EXPECT_EQ(final_request_body(info, {}, json::array()),
            R"({"max_tokens":4000,"messages":[],"model":"default","stream":true,"tool_choice":"none","tools":[]})");
  EXPECT_EQ(plain_request_body(messages),
            R"({"messages":[{"content":"안녕 \"x\"\n","role":"user"}],"model":"default","stream":true})");
}

TEST(ChatRequest, HeadersInOrderEmptyOnesLeftOut) {
  auto r = make_ai_request("http://h/api/v1/chat/completions", "{}", "chat", "tag-1", "a=1; b=2");
  EXPECT_EQ(r.headers, (vornix::net::HttpHeaders{{"Content-Type", "application/json"},
                                   {"x-vornix-kind", "chat"},
                                   {"x-vornix-run", "tag-1"},
                                   {"Cookie", "a=1; b=2"}}));
  // An empty run tag or cookie drops its header altogether instead of sending a blank value.
  auto bare = make_ai_request("u", "{}", "board", "", "");
  EXPECT_EQ(bare.headers, (vornix::net::HttpHeaders{{"Content-Type", "application/json"}, {"x-vornix-kind", "board"}}));
}
