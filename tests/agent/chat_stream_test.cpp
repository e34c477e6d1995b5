/*
 * Feeds hand-written event-stream bodies to the chat reply parser and checks the assembled reply,
 * the outcome and the events sent to the sink. Most tests go through read(), which feeds a body in
 * pieces, finishes the parser unless the run was cancelled, and only then asks for the outcome.
 * Others call the layers beneath it: the parsing of one data line, and the handling of one line
 * against that of one parsed chunk. The JSON in the bodies is spliced as raw text, so malformed
 * and oddly split input reaches the parser unchanged.
 */
#include <gtest/gtest.h>

#include "agent/engine/chat_stream.hpp"
#include "agent/engine/chunk_outline.hpp"
#include "agent/shared/json_text.hpp"

using namespace vornix::agent;
using nlohmann::json;

namespace {

// What one run left behind: the events in the order the sink emitted them, and either a reply or
// an error.
struct StreamRun {
  std::vector<json> events;
  ChatResult result;
};

// Feeds the body in pieces of `piece` bytes (0: whole) and decides the outcome.
StreamRun read(const std::string& body, std::size_t piece = 0, const char* kind = "live", bool cancelled = false,
         std::optional<std::string> transport_error = std::nullopt) {
  StreamRun run;
  auto emit = [&](json e) { run.events.push_back(std::move(e)); };
  // Any kind other than "live" and "text" gives the quiet sink, so a misspelt kind shows up as
  // missing events.
  StreamSink sink = std::string(kind) == "live" ? StreamSink::live(emit)
                    : std::string(kind) == "text" ? StreamSink::text_only(emit)
                                                  : StreamSink::quiet();
  ChatStreamParser parser(sink);
  // With a piece of 3, a body of 10 bytes goes in as 3, 3, 3 and 1, since substr shortens the last
  // one. The lower bound of 1 keeps the step above zero for an empty body.
  std::size_t step = piece ? piece : std::max<std::size_t>(body.size(), 1);
  for (std::size_t at = 0; at < body.size(); at += step) {
    // A false return means the parser takes no more input, for example once a limit is passed.
    if (!parser.feed(std::string_view(body).substr(at, step))) break;
  }
  // finish() handles a last line that has no newline, so it must come before outcome(). A
  // cancelled run skips it and leaves such a line unread.
  if (!cancelled) parser.finish();
  run.result = parser.outcome(cancelled, transport_error);
  return run;
}

std::string data(const std::string& chunk) { return "data: " + chunk + "\n\n"; }
// The text is not escaped, so it must already be valid inside a JSON string. This also lets a test
// put broken UTF-8 bytes into a chunk.
std::string text_delta(const std::string& text) {
  return data(R"({"choices":[{"delta":{"content":")" + text + R"("}}]})");
}

}  // namespace

TEST(SseDataLine, Forms) {
  using K = SseData::Kind;
  struct Case {
    std::string line;
    K kind;
  };
  // The space after "data:" is optional, and white space before it and a line ending after it are
  // ignored. The field name is case-sensitive, and anything after [DONE] or after the JSON value
  // voids the line. A bare number is still a value here, though no chunk handler can use it.
  const Case cases[] = {
      {"data: [DONE]\n", K::kDone},   {"data:[DONE]", K::kDone},        {"   data: [DONE]\r\n", K::kDone},
      {"data: [DONE] x\n", K::kNothing}, {"data: {\"a\":1}\n", K::kValue}, {"data:{\"a\":1} {}", K::kNothing},
      {"Data: {}", K::kNothing},       {": keep-alive\n", K::kNothing},   {"event: message\n", K::kNothing},
      {"data:", K::kNothing},          {"data: 5", K::kValue},           {"\n", K::kNothing},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sse_data_line(c.line).kind, c.kind) << c.line;
  // Nesting past the depth limit makes the line count as nothing, the same as malformed JSON.
  std::string deep = "data: " + std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(parse_sse_data_line(deep).kind, K::kNothing);
}

TEST(ChatStream, SameResultWhateverTheChunking) {
  // Mixes "\r\n" and "\n" endings and splits one tool call over two chunks: "read" and "_file"
  // join to the name, and the two argument pieces join to {"path":1}. The text after [DONE] must
  // not reach the reply.
  const std::string body =
      ": keep-alive\r\n" + text_delta("안녕") +
      "data: "
      "{\"choices\":[{\"delta\":{\"content\":\"하세요\",\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{"
      "\"name\":\"read\",\"arguments\":\"{\\\"pa\"}}]}}]}\r\n" +
      data(
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"_file","arguments":"th\":1}"}}]}}]})") +
      data(
          R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":10,)"
          R"("completion_tokens":2}})") +
      "data: [DONE]\n" + text_delta("after done");
  // Pieces of 1 and 2 bytes cut through the three-byte Korean characters, the "data:" prefix and
  // the "\r\n" pairs; 0 feeds the whole body as the reference.
  for (std::size_t piece : {0, 1, 2, 3, 5, 17}) {
    StreamRun run = read(body, piece);
    ASSERT_TRUE(run.result) << piece;
    const ChatReply& r = run.result->reply;
    EXPECT_TRUE(run.result->complete);
    EXPECT_EQ(r.content, "안녕하세요");
    ASSERT_EQ(r.tool_calls.size(), 1u);
    EXPECT_EQ(r.tool_calls[0], (PendingToolCall{"c1", "read_file", "{\"path\":1}"}));
    EXPECT_EQ(r.finish_reason, "tool_calls");
    EXPECT_EQ(r.usage, json::parse(R"({"prompt_tokens":10,"completion_tokens":2})"));
    // One event for each text delta, however many pieces its bytes came in.
    EXPECT_EQ(run.events, (std::vector<json>{json{{"kind", "text"}, {"text", "안녕"}},
                                             json{{"kind", "text"}, {"text", "하세요"}}}));
  }
}

TEST(ChatStream, OutcomeRules) {
  const std::string error_chunk = data(R"({"error":{"code":502,"message":"Upstream failed"}})");
  struct Case {
    const char* name;
    std::string body;
    bool cancelled;
    std::optional<std::string> transport;
    // Either an error (status, message) or (complete, content).
    bool ok;
    bool complete;
    std::uint16_t status;
    // The reply's content when ok is true, otherwise the error message.
    std::string text;
  };
  // Output decides between an error and an incomplete reply. An error chunk alone fails with its
  // status 502, but after the text "a" the same chunk gives a reply marked incomplete. An empty
  // text delta is no output, so the transport error stands. A finish reason of "stop" completes a
  // reply without [DONE], and [DONE] alone completes an empty one. Of two relay errors the later
  // one counts, even when it carries no status or message.
  const Case cases[] = {
      {"done", text_delta("a") + "data: [DONE]\n", false, {}, true, true, 0, "a"},
      {"stop without done",
       data(R"({"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})"),
       false,
       {},
       true,
       true,
       0,
       "a"},
      {"no newline at end",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"},\"finish_reason\":\"stop\"}]}",
       false,
       {},
       true,
       true,
       0,
       "a"},
      {"cut short", text_delta("a"), false, {}, true, false, 0, "a"},
      {"error chunk only", error_chunk, false, {}, false, false, 502, "Upstream failed"},
      {"output then error", text_delta("a") + error_chunk + "data: [DONE]\n", false, {}, true, false, 0, "a"},
      {"finish error without content",
       data(R"({"choices":[{"finish_reason":"error"}]})"),
       false,
       {},
       false,
       false,
       0,
       "the server ended the reply before it began"},
      {"finish error with content",
       data(R"({"choices":[{"delta":{"content":"a"},"finish_reason":"error"}]})"),
       false,
       {},
       true,
       false,
       0,
       "a"},
      {"empty body", "", false, {}, false, false, 0, "the server ended the reply before it began"},
      {"done with nothing", "data: [DONE]\n", false, {}, true, true, 0, ""},
      {"read failed", text_delta("") + ": x\n", false, std::string("Timeout was reached"), false, false, 0,
       "Timeout was reached"},
      {"cancelled", "", true, {}, true, true, 0, ""},
      {"relay error",
       data(R"({"vornix":{"error":{"status":429,"message":"busy","retryAfterMs":1500}}})"),
       false,
       {},
       false,
       false,
       429,
       "busy"},
      {"relay error replaced",
       data(R"({"vornix":{"error":{"status":429,"message":"busy"}}})") + data(R"({"vornix":{"error":"x"}})"),
       false,
       {},
       false,
       false,
       0,
       ""},
      {"unparsable lines skipped",
       "data: {oops\ndata: [1,2]\n" + text_delta("a") + "data: [DONE]\n",
       false,
       {},
       true,
       true,
       0,
       "a"},
  };
  for (const auto& c : cases) {
    StreamRun run = read(c.body, 0, "live", c.cancelled, c.transport);
    // Settles which side the result holds before the checks below read from that side.
    ASSERT_EQ(run.result.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(run.result->complete, c.complete) << c.name;
      EXPECT_EQ(run.result->reply.content, c.text) << c.name;
    } else {
      EXPECT_EQ(run.result.error().status, c.status) << c.name;
      EXPECT_EQ(run.result.error().message, c.text) << c.name;
    }
  }
  // The retry delay has no column in the table, so the relay error is run once more to check it.
  StreamRun relay = read(data(R"({"vornix":{"error":{"status":429,"message":"busy","retryAfterMs":1500}}})"));
  EXPECT_EQ(relay.result.error().retry_after, std::chrono::milliseconds(1500));
}

TEST(ChatStream, ControlChunksAndSinks) {
  // A chunk with a "vornix" member is control only: the "no" in its choices must not become text.
  // In the wait event, a negative count and a missing time both become 0, and an empty control
  // object emits nothing.
  const std::string body =
      data(R"({"vornix":{"wait":{"queued":3,"waitedMs":1200}},"choices":[{"delta":{"content":"no"}}]})") +
      data(R"({"vornix":{"wait":{"queued":-1}}})") + data(R"({"vornix":{}})") +
      data(R"({"choices":[{"delta":{"reasoning":"hmm","content":"yes"}}]})") + "data: [DONE]\n";
  StreamRun live = read(body);
  EXPECT_EQ(live.result->reply.content, "yes");
  // The last chunk holds both reasoning and content, and the thinking event comes before the text.
  EXPECT_EQ(live.events, (std::vector<json>{json::parse(R"({"kind":"wait","queued":3,"waitedMs":1200})"),
                                            json::parse(R"({"kind":"wait","queued":0,"waitedMs":0})"),
                                            json::parse(R"({"kind":"thinking","text":"hmm"})"),
                                            json::parse(R"({"kind":"text","text":"yes"})")}));
  // The text sink drops the wait and thinking events, and the quiet one drops everything, though
  // both receive the same body.
  EXPECT_EQ(read(body, 0, "text").events, (std::vector<json>{json::parse(R"({"kind":"text","text":"yes"})")}));
  EXPECT_TRUE(read(body, 0, "quiet").events.empty());
}

TEST(ChatStream, ReasoningPiecesAndDetails) {
  auto details = [](const std::string& items) {
    return data(R"({"choices":[{"delta":{"reasoning_details":)" + items + "}}]}");
  };
  // Pieces with the same integer index belong to one entry, even when their type differs or other
  // pieces came in between. The rows also cover plain reasoning between details, an empty text, a
  // missing index and an index written as 1.0.
  const std::string body =
      details(R"([{"type":"reasoning.text","text":"A","index":0,"signature":null}])") +
      details(R"([{"type":"reasoning.text","text":"B","index":0,"signature":"sig1"}])") +
      details(
          R"([{"type":"reasoning.summary","summary":"C","index":1},{"type":"reasoning.encrypted","data":"zz",)"
          R"("index":2}])") +
      data(R"({"choices":[{"delta":{"reasoning":"D"}}]})") +
      details(
          R"([{"type":"reasoning.text","text":"E","index":1,"signature":"sig2"},{"type":"reasoning.text","text":"",)"
          R"("index":3}])") +
      details(R"([{"type":"reasoning.text","text":"F"}])") +
      details(R"([{"type":"reasoning.text","text":"G","index":1.0}])") + "data: [DONE]\n";
  StreamRun run = read(body, 4);
  std::vector<std::string> thinking;
  for (const auto& e : run.events) thinking.push_back(e["text"]);
  // A blank line is put in front when the reasoning moves to another block: B continues index 0,
  // while C opens index 1 and D is plain reasoning. The empty text at index 3 gives no event. G
  // follows F without a break although the two are stored as separate entries.
  EXPECT_EQ(thinking, (std::vector<std::string>{"A", "B", "\n\nC", "\n\nD", "\n\nE", "\n\nF", "G"}));
  // Compared as text because JSON equality treats 1 and 1.0 as the same number. Index 0 joins to
  // "AB" and takes the later signature over the null one. E is added to the entry at index 1,
  // which keeps its first type, reasoning.summary. D appears only in the events, not in the
  // details.
  EXPECT_EQ(json(run.result->reply.reasoning_details).dump(),
            R"([{"index":0,"signature":"sig1","text":"AB","type":"reasoning.text"},)"
            R"({"index":1,"signature":"sig2","summary":"C","text":"E","type":"reasoning.summary"},)"
            R"({"data":"zz","index":2,"type":"reasoning.encrypted"},{"index":3,"text":"","type":"reasoning.text"},)"
            R"({"text":"F","type":"reasoning.text"},{"index":1.0,"text":"G","type":"reasoning.text"}])");
  // Details alone count as output.
  EXPECT_TRUE(read(details(R"([{"type":"reasoning.encrypted","data":"x"}])")).result);
}

TEST(ChatStream, ToolCallPieces) {
  auto calls = [](const std::string& items) { return data(R"({"choices":[{"delta":{"tool_calls":)" + items + "}}]}"); };
  // An item without an index, or with a negative one, goes by its position in its own array. So
  // "a" lands at 0, "b" at 1, and the item with index -1 at 0 again, where it gives the name "ac"
  // and the id "y".
  StreamRun run = read(calls(R"([{"index":2,"function":{"name":"list","arguments":"  "}}])") +
                 calls(R"([{"function":{"name":"a"}},{"id":"x","function":{"name":"b","arguments":"{}"}}])") +
                 calls(R"([{"index":-1,"id":"y","function":{"name":"c"}}])") + "data: [DONE]\n");
  ASSERT_TRUE(run.result);
  // The calls come out by index, not by arrival: "list" was sent first but has index 2. Empty or
  // blank arguments become "{}", and a call without an id gets one made up, here "call_2".
  EXPECT_EQ(run.result->reply.tool_calls,
            (std::vector<PendingToolCall>{{"y", "ac", "{}"}, {"x", "b", "{}"}, {"call_2", "list", "{}"}}));
}

TEST(ChatStream, LimitsFailTheStream) {
  // Indexes start at 0, so 255 is the 256th call and still allowed, while 256 is refused. The text
  // "a" before it does not turn this into an incomplete reply: a passed limit is an error whatever
  // came earlier.
  StreamRun many =
      read(text_delta("a") + data(R"({"choices":[{"delta":{"tool_calls":[{"index":256,"function":{"name":"x"}}]}}]})"));
  ASSERT_FALSE(many.result);
  EXPECT_EQ(many.result.error().message, "the server sent more than 256 tool calls in one reply");
  EXPECT_TRUE(read(data(R"({"choices":[{"delta":{"tool_calls":[{"index":255,"function":{"name":"x"}}]}}]})")).result);

  // The line has no newline, so the limit must apply while the line is still being collected and
  // not only once it is complete. It is tried in one piece and in pieces of 1 MiB.
  std::string huge = "data: \"" + std::string(kMaxStreamLine, 'x');
  for (std::size_t piece : {std::size_t{0}, std::size_t{1} << 20}) {
    StreamRun line = read(huge, piece);
    ASSERT_FALSE(line.result);
    EXPECT_EQ(line.result.error().message, "the server sent a stream line longer than 16 MiB");
  }
}

TEST(ChatStream, ReplyIsCappedInTotal) {
  // One MiB of payload for each line, so the counts in the table below read as MiB.
  const std::string mib(std::size_t{1} << 20, 'a');
  auto delta = [](const std::string& members) { return data(R"({"choices":[{"delta":{)" + members + "}}]}"); };
  const std::string content = delta(R"("content":")" + mib + '"');
  const std::string reasoning = delta(R"("reasoning":")" + mib + '"');
  const std::string arguments =
      delta(R"("tool_calls":[{"index":0,"function":{"name":"x","arguments":")" + mib + R"("}}])");
  const std::string details =
      delta(R"("reasoning_details":[{"type":"reasoning.encrypted","index":0,"data":")" + mib + R"("}])");
  struct Case {
    const char* name;
    // Pointers, so that the rows share the megabyte strings instead of copying them.
    std::vector<std::pair<const std::string*, int>> lines;  // each line so many times
    bool ok;
  };
  // 16 lines of text reach the cap exactly and pass, which also shows that the JSON around the
  // text is not counted. A 17th line fails for each kind of content. In the last row no kind
  // passes 16 by itself, but 6 + 6 + 5 = 17 does, so the cap covers their sum.
  const Case cases[] = {
      {"text up to the cap", {{&content, 16}}, true},
      {"text", {{&content, 17}}, false},
      {"reasoning", {{&reasoning, 17}}, false},
      {"tool-call arguments", {{&arguments, 17}}, false},
      {"reasoning details", {{&details, 17}}, false},
      {"all together", {{&content, 6}, {&reasoning, 6}, {&arguments, 5}}, false},
  };
  for (const auto& c : cases) {
    StreamSink sink = StreamSink::quiet();
    ChatStreamParser parser(sink);
    bool more = true;
    // Feeding ends at the first false, in the inner loop and for the lines that follow.
    for (const auto& [line, n] : c.lines)
      for (int i = 0; i < n && more; ++i) more = parser.feed(*line);
    // This line ends in a newline, so it is handled at once and the outcome can be taken without
    // finish().
    if (more) parser.feed("data: [DONE]\n");
    ChatResult result = parser.outcome(false, std::nullopt);
    ASSERT_EQ(result.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(result->reply.content.size(), kMaxReplyBytes) << c.name;
    } else {
      EXPECT_EQ(result.error().message, "the server sent a reply longer than 16 MiB") << c.name;
      EXPECT_EQ(result.error().status, 0) << c.name;
    }
  }
}

TEST(ChatStream, InvalidUtf8IsReplacedAndSplitCharactersKept) {
  // "\xFF" and "b" are separate literals because the hex escape would otherwise take the b as
  // another digit. The stray byte must become one replacement character, while the three bytes of
  // the Korean letter, cut apart by pieces of 1 and 2, must be joined again.
  std::string body = text_delta("a\xFF" "b") + text_delta("\xED\x95\x9C") + "data: [DONE]\n";
  for (std::size_t piece : {1, 2, 3}) {
    StreamRun run = read(body, piece);
    EXPECT_EQ(run.result->reply.content, "a\uFFFD" "b한");
  }
}

// The quick road through a chunk must accept exactly what the full parser accepts and end in the
// same state.
TEST(ChatStream, QuickPathAgreesWithFullParse) {
  // The rows carry no expected result, since the test only asks that both roads agree. They cover
  // repeated members, names written with escapes, lone surrogates, numbers at the edge of the
  // grammar or of the range, and misplaced commas.
  const char* texts[] = {
      R"({"choices":[{"delta":{"content":"a\nb\u00e9\ud83d\ude00\"\\\/"}}]})",
      R"({"choices":[{"delta":{"content":"x"}}],"choices":[{"delta":{"content":"y"}}]})",
      R"({"choices":[{"delta":{"content":"x"}}],"choices":5})",
      R"({"choices":[{"delta":{"content":"x"},"delta":7}]})",
      R"({"choices":[{"delta":{"content":"x","content":""}}]})",
      R"({"ch\u006fices":[{"delta":{"content":"escaped name"}}]})",
      R"({"choices":[{"delta":{"c\u006fntent":"escaped inner name"}}]})",
      R"({"choices":[{"finish_reason":"st\u006fp","delta":{}}],"usage":{"a":1},"usage":[1]})",
      R"({"choices":[5,{"delta":{"content":"second"}}]})",
      R"({"choices":[],"usage":{"total_tokens":3}})",
      R"({"choices":[{"delta":{"reasoning":"r","tool_calls":[{"index":1,"function":{"name":"n"}}]}}]})",
      R"({"error":{"code":400,"message":"m"},"choices":[{"delta":{"content":"x"}}]})",
      R"({"n":1e400})",
      R"({"n":123456789012345678901234567890})",
      R"({"n":-0.0e-5,"t":true,"f":false,"z":null})",
      R"({"n":01})",
      R"({"n":1.})",
      R"({"s":"\ud800"})",
      R"({"s":"\udc00\ud800"})",
      R"({"s":"\ud800\u0041"})",
      R"({"s":"tab	raw"})",
      R"({"s":"\x"})",
      R"({"a":[1,2,]})",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({"a":1} x)",
      R"([{"choices":[]}])",
      R"("just a string")",
      R"({"a":{"b":[{"c":{}}]}})",
  };
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  // Appended as a character because a NUL inside a literal would end the string there. This is
  // also why the list holds std::string and not const char*.
  all.push_back(std::string(R"({"error":{"code":29,"message":"x"}})") + '\0');  // found by fuzzing
  all.push_back(std::string(R"({"a":1})") + '\0' + "garbage");
  // A byte-order mark is no JSON white space, at the start as anywhere else.
  all.push_back("\xEF\xBB\xBF" R"({"choices":[{"delta":{"content":"after a mark"}}]})");
  // The mark stands in an ordinary literal of its own, since a raw string does not process hex
  // escapes.
  all.push_back(R"({"choices":[{"delta":{"content":"x"}}]} )" "\xEF\xBB\xBF");
  for (const std::string& text : all) {
    std::vector<json> quick_events, full_events;
    StreamSink quick_sink = StreamSink::live([&](json e) { quick_events.push_back(std::move(e)); });
    StreamSink full_sink = StreamSink::live([&](json e) { full_events.push_back(std::move(e)); });
    // Both attempts start fresh for every text, so a difference cannot carry over from an earlier
    // one.
    StreamAttempt quick, full;
    // The quick road takes the raw line. The full road below parses the line first and passes on
    // only a real value, so for rejected text its state stays empty and the quick road's must stay
    // empty too.
    handle_stream_line(quick_sink, quick, std::string("data: ") + text + "\n");
    SseData parsed = parse_sse_data_line(std::string("data: ") + text);
    if (parsed.kind == SseData::Kind::kValue) handle_stream_chunk(full_sink, full, parsed.value);
    // Checks acceptance by itself, because a text wrongly accepted but without any known member
    // would leave both states equal.
    EXPECT_EQ(outline_chunk(text).has_value(), parse_json(text).has_value()) << text;
    EXPECT_EQ(quick.reply.content, full.reply.content) << text;
    EXPECT_EQ(quick.reply.tool_calls, full.reply.tool_calls) << text;
    EXPECT_EQ(quick.reply.finish_reason, full.reply.finish_reason) << text;
    EXPECT_EQ(quick.reply.usage, full.reply.usage) << text;
    EXPECT_EQ(quick.error, full.error) << text;
    EXPECT_EQ(quick_events, full_events) << text;
  }
  // The object is one level and the arrays add 127, so this line sits exactly at the limit of 128.
  // One more array below makes 129, and the line is dropped.
  std::string deep = "data: {\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(parse_sse_data_line(deep).kind, SseData::Kind::kValue);
  std::string too_deep = "data: {\"a\":" + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_EQ(parse_sse_data_line(too_deep).kind, SseData::Kind::kNothing);
}
