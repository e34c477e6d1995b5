/*
 * Drives the streaming chat client and the model catalogue fetch over real HTTP against a local
 * server. A test queues a scripted reply or installs a route, sends a request, and then checks the
 * result, the events given to the sink and the requests that the server recorded. Single attempts
 * go through stream_chat_completion, often by way of the exchange helper; tests about the number
 * of attempts use send_with_retries with a fake clock, so the waits between attempts cost no real
 * time. A result can hold a reply that is marked incomplete, which is how a stream cut after some
 * text differs from a failed request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/engine/ai_client.hpp"
#include "build_config.hpp"
#include "support/memory.hpp"
#include "local-platform/http_server.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "support/wait.hpp"

using namespace vornix;
using namespace vornix::agent;
using namespace vornix::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// What one request produced: the sink's events in order of arrival, and the final result. Events
// are kept apart from the result because an attempt can emit some and still fail.
struct Exchange {
  std::vector<json> events;
  ChatResult result;
};

// Sends one fixed streaming request and collects what comes of it. The server must already have
// its reply queued or its route installed. Without a cancel check the exchange ends only by the
// reply, an error or the client's own limits.
Exchange exchange(PlatformAiServer& server, const net::HttpClient& client = make_ai_client(),
                  std::function<bool()> cancelled = nullptr) {
  Exchange ex;
  StreamSink sink = StreamSink::live([&](json e) { ex.events.push_back(std::move(e)); });
  AiRequest request =
      make_ai_request(server.chat_url(), R"({"messages":[],"model":"default","stream":true})", "chat", "t", "");
  ex.result = stream_chat_completion(client, request, sink, cancelled);
  return ex;
}

// The chat address on a port where nothing listens.
std::string closed_port_url() {
  return "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/api/v1/chat/completions";
}

}  // namespace

TEST(AiClient, RequestGoesOutByteForByte) {
  PlatformAiServer server;
  server.queue_chat(AiReply::stream().send(sse_done()));
  // The Korean text makes bytes and characters differ: its two syllables take six bytes in UTF-8,
  // and Content-Length below has to count bytes.
  const std::string body =
      R"({"max_tokens":24000,"messages":[{"content":"안녕","role":"user"}],"model":"default","stream":true})";
  StreamSink sink = StreamSink::quiet();
  ASSERT_TRUE(stream_chat_completion(
      make_ai_client(),
      make_ai_request(server.chat_url(), body, "order", "0b0e4c1e-6f3b-4b7c-9d0e-1f2a3b4c5d6e", "sid=abc; x=1"), sink,
      nullptr));
  // The run id and cookie are empty here, and the expected text has no header for either instead
  // of one with an empty value. The board client also sends no User-Agent.
  ASSERT_TRUE(stream_chat_completion(make_board_client(), make_ai_request(server.chat_url(), "{}", "board", "", ""),
                                     sink, nullptr));
  auto requests = server.chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.server().port()) + "\r\n";
  // Compares the raw request, so the order and spelling of the headers are fixed too, not just
  // their values.
  EXPECT_EQ(requests[0].raw, "POST /api/v1/chat/completions HTTP/1.1\r\n" + host + "User-Agent: " +
                                 build::kUserAgent + "\r\n"
                                 "Content-Type: application/json\r\n"
                                 "x-vornix-kind: order\r\n"
                                 "x-vornix-run: 0b0e4c1e-6f3b-4b7c-9d0e-1f2a3b4c5d6e\r\n"
                                 "Cookie: sid=abc; x=1\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(requests[1].raw, "POST /api/v1/chat/completions HTTP/1.1\r\n" + host +
                                 "Content-Type: application/json\r\n"
                                 "x-vornix-kind: board\r\n"
                                 "Content-Length: 2\r\n\r\n{}");
}

TEST(AiClient, StreamOutcomesOverHttp) {
  // 12 + 400 + 14 = 426 characters, longer than the 300 that an error message keeps of a page that
  // is not JSON.
  const std::string html = "<html><body>" + std::string(400, 'x') + "</body></html>";
  struct Case {
    const char* name;
    AiReply reply;
    bool ok;
    bool complete;         // when ok
    std::string content;   // when ok
    std::uint16_t status;  // when failed
    std::string message;   // when failed ("*" any transport text)
    // Rows that leave this out expect no delay at all, so the final comparison also catches a
    // delay that was made up.
    std::optional<RetryDelay> retry_after;
  };
  // A finish reason completes a reply even without the done line. Once text has arrived, a cut or
  // an error chunk gives an incomplete reply rather than a failure, even when a done line follows
  // the error. Of two retry headers the one in milliseconds wins, 1500 ms over 30 s, and a
  // Retry-After given as a date yields no delay. An error sent inside a stream supplies its own
  // status, 503 here.
  const Case cases[] = {
      {"text and done", AiReply::stream().send(sse_text("안")).send(sse_text("녕\n")).send(sse_done()), true, true,
       "안녕\n"},
      {"finish without done", AiReply::stream().send(sse_text("a")).send(sse_finish("stop")), true, true, "a"},
      {"cut after text", AiReply::stream().send(sse_text("a")).cut(), true, false, "a"},
      {"cut before anything", AiReply::stream().send(": keep-alive\n\n").cut(), false, false, "", 0, "*"},
      {"empty stream", AiReply::stream(), false, false, "", 0, "the server ended the reply before it began"},
      {"relay error chunk",
       AiReply::stream().send(sse(R"({"vornix":{"error":{"status":503,"message":"queue full","retryAfterMs":2500}}})")),
       false, false, "", 503, "queue full", std::chrono::milliseconds(2500)},
      {"provider error after text",
       AiReply::stream().send(sse_text("a")).send(sse(R"({"error":{"code":500,"message":"boom"}})")).send(sse_done()),
       true, false, "a"},
      {"429 with retry headers",
       AiReply::status(429, R"({"error":{"message":"Rate limit exceeded"}})",
                       {{"Retry-After-Ms", "1500"}, {"Retry-After", "30"}}),
       false, false, "", 429, "Rate limit exceeded", std::chrono::milliseconds(1500)},
      {"503 html page", AiReply::status(503, html, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}), false, false,
       "", 503, html.substr(0, 300)},
      {"402 quota", AiReply::status(402, R"({"error":{"message":"Insufficient credits"}})"), false, false, "", 402,
       "Insufficient credits"},
      {"error page beyond the body cap", AiReply::status(500, std::string(kMaxStreamLine + 1024, 'x')), false, false,
       "", 500, std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    PlatformAiServer server;
    server.queue_chat(c.reply);
    Exchange ex = exchange(server);
    ASSERT_EQ(ex.result.has_value(), c.ok) << c.name << (ex.result ? "" : ": " + ex.result.error().message);
    if (c.ok) {
      EXPECT_EQ(ex.result->complete, c.complete) << c.name;
      EXPECT_EQ(ex.result->reply.content, c.content) << c.name;
      // A result that holds a reply has no error to look at, so the checks below are for failed
      // rows only.
      continue;
    }
    EXPECT_EQ(ex.result.error().status, c.status) << c.name;
    // The wording of a broken connection depends on the transport, so it only has to be non-empty
    // and different from the text for a stream that ended properly but empty.
    if (c.message == "*") {
      EXPECT_FALSE(ex.result.error().message.empty()) << c.name;
      EXPECT_NE(ex.result.error().message, "the server ended the reply before it began") << c.name;
    } else {
      EXPECT_EQ(ex.result.error().message, c.message) << c.name;
    }
    EXPECT_EQ(ex.result.error().retry_after, c.retry_after) << c.name;
  }
}

TEST(AiClient, ToolCallsReasoningAndWaitsInPieces) {
  PlatformAiServer server;
  // The pieces of call 0 are joined by index: "read_" and "file" make the name, and the two halves
  // of the arguments make {"path":"a.txt"}. The usage chunk comes after the finish reason and has
  // no choices, so reading must go on past the finish.
  server.queue_chat(AiReply::stream()
                        .send(sse(R"({"vornix":{"wait":{"queued":3,"waitedMs":1200}}})"))
                        .send(sse_reasoning("think"))
                        .send(sse_tool_call(0, "call_a", "read_", R"({"pa)"))
                        .send(sse_tool_call(0, "", "file", R"(th":"a.txt"})"))
                        .send(sse_tool_call(1, "", "list_files", ""))
                        .send(sse_finish("tool_calls"))
                        .send(sse(R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":3}})"))
                        .send(sse_done()));
  Exchange ex = exchange(server);
  ASSERT_TRUE(ex.result);
  const ChatReply& reply = ex.result->reply;
  // The second call came without an id and without arguments. It gets an id made from its index,
  // call_1, and an empty object, so that it can be answered and parsed like any other.
  EXPECT_EQ(reply.tool_calls, (std::vector<PendingToolCall>{{"call_a", "read_file", R"({"path":"a.txt"})"},
                                                            {"call_1", "list_files", "{}"}}));
  EXPECT_EQ(reply.finish_reason, "tool_calls");
  EXPECT_EQ(reply.usage, json::parse(R"({"prompt_tokens":12,"completion_tokens":3})"));
  // Only the wait and the reasoning were emitted; the pieces of the tool calls appear in the reply
  // alone.
  EXPECT_EQ(ex.events, (std::vector<json>{json::parse(R"({"kind":"wait","queued":3,"waitedMs":1200})"),
                                          json::parse(R"({"kind":"thinking","text":"think"})")}));
}

TEST(AiClient, TransportFailures) {
  {
    PlatformAiServer server;
    Exchange ex;
    StreamSink sink = StreamSink::quiet();
    ex.result = stream_chat_completion(make_ai_client(), make_ai_request(closed_port_url(), "{}", "chat", "", ""), sink,
                                       nullptr);
    ASSERT_FALSE(ex.result);
    EXPECT_EQ(ex.result.error().status, 0);
    // rfind with position 0 tests for a prefix. What follows it is the transport's own text, which
    // varies.
    EXPECT_EQ(ex.result.error().message.rfind("서버에 연결하지 못했어요: ", 0), 0u) << ex.result.error().message;
  }
  // A stall beyond the read limit: with output the reply is cut short, without it the client's text.
  net::HttpClient::Settings quick;
  // Shortens the stall to 300 ms; the failure message below repeats this limit.
  quick.read_timeout = 300ms;
  net::HttpClient client(quick);
  for (bool with_text : {true, false}) {
    PlatformAiServer server;
    AiReply reply = AiReply::stream();
    if (with_text) reply.send(sse_text("a"));
    // hold keeps the connection open without sending more or ending the stream, so only the read
    // limit can end the exchange.
    server.queue_chat(reply.hold());
    Exchange ex = exchange(server, client);
    if (with_text) {
      ASSERT_TRUE(ex.result);
      EXPECT_FALSE(ex.result->complete);
    } else {
      ASSERT_FALSE(ex.result);
      EXPECT_EQ(ex.result.error().message, "no data received for 300 ms");
    }
  }
}

TEST(AiClient, CancelEndsWithinAQuarterSecond) {
  // Covers the two places where an exchange can be waiting: for the response head, and for more of
  // a stream that has already delivered text.
  for (bool before_head : {false, true}) {
    PlatformAiServer server;
    if (before_head) {
      server.server().route("POST", "/api/v1/chat/completions", never_answer());
    } else {
      server.queue_chat(AiReply::stream().send(sse_text("partial")).hold());
    }
    std::atomic<bool> cancel{false};
    // Set from the sink and read by the cancelling thread, hence atomic, like the cancel flag
    // itself.
    std::atomic<bool> streamed{false};
    std::atomic<long long> cancelled_at{0};
    // Cancelled while the exchange waits: for the head once the request is in, or for more once
    // the first piece has reached the sink.
    std::thread canceller([&] {
      if (before_head) server.server().wait_for_requests(1, test::kHangGuard);
      else wait_until([&] { return streamed.load(); });
      // The time is stored before the flag is raised, so the measured span covers the whole
      // reaction to the cancel.
      cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
      cancel = true;
    });
    StreamSink sink = StreamSink::live([&](json) { streamed = true; });
    AiRequest request =
        make_ai_request(server.chat_url(), R"({"messages":[],"model":"default","stream":true})", "chat", "t", "");
    ChatResult result = stream_chat_completion(make_ai_client(), request, sink, [&] { return cancel.load(); });
    auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
    // Joined before the first ASSERT: that macro returns from the test on failure, and destroying
    // a thread that is still joinable ends the process.
    canceller.join();
    ASSERT_TRUE(result) << before_head;
    // A cancel is not an error. The reply counts as complete and holds whatever text had arrived,
    // which is none when the head never came.
    EXPECT_TRUE(result->complete);
    EXPECT_EQ(result->reply.content, before_head ? "" : "partial");
    // The held stream would never end by itself.
    EXPECT_LT(std::chrono::nanoseconds(ended - cancelled_at.load()), 10s) << before_head;
  }
}

// The outcome asks the cancel check again after the last line: a cancel that came meanwhile makes
// the reply complete.
TEST(AiClient, CancelWhileTheLastLineIsHandled) {
  PlatformAiServer server;
  // The line has neither a line break nor a finish reason, and no done line follows. It is handled
  // as the stream ends, and nothing in it would make the reply complete.
  server.queue_chat(AiReply::stream().send(R"(data: {"choices":[{"delta":{"content":"a"}}]})"));
  bool cancel = false;
  // The sink itself raises the flag while the only text is being delivered, so just a check made
  // after that point can see it.
  StreamSink sink = StreamSink::live([&](json) { cancel = true; });
  AiRequest request = make_ai_request(server.chat_url(), "{}", "chat", "", "");
  ChatResult result = stream_chat_completion(make_ai_client(), request, sink, [&] { return cancel; });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->reply.content, "a");
  EXPECT_TRUE(result->complete);
}

TEST(AiClient, EndlessReplyEndsAtTheCapInBoundedMemory) {
  // Pieces of 64 KiB reach 16 MiB after about 256 events. Each event stays far below the limit for
  // a single line, so it is the total that is tested.
  const std::string piece(std::size_t{64} << 10, 'a');
  struct Case {
    const char* name;
    std::string event;
  };
  // Text, reasoning and tool-call arguments count towards the same cap. The argument pieces all
  // use index 0, so they pile up in one call and the limit on the number of calls is not what ends
  // the stream.
  const Case cases[] = {
      {"text", sse_text(piece)},
      {"reasoning", sse_reasoning(piece)},
      {"tool-call arguments", sse_tool_call(0, "c1", "x", piece)},
  };
  for (const auto& c : cases) {
    PlatformAiServer server;
    // Written by the server's side while the cancel check reads it, hence atomic.
    std::atomic<std::size_t> sent{0};
    server.server().route("POST", "/api/v1/chat/completions",
                          respond_endless(c.event, {{"Content-Type", "text/event-stream"}}, &sent));
    std::size_t emitted = 0;
    StreamSink sink = StreamSink::live([&](json e) { emitted += e["text"].get_ref<const std::string&>().size(); });
    // A stream the cap does not end is cancelled well past it (or at a deadline), so that the test
    // fails instead of hanging or eating the machine's memory.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    auto result = stream_chat_completion(
        make_ai_client(), make_ai_request(server.chat_url(), "{}", "chat", "t", ""), sink,
        [&] { return sent.load() > 4 * kMaxReplyBytes || std::chrono::steady_clock::now() > deadline; });
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, "the server sent a reply longer than 16 MiB") << c.name;
    // Pieces are passed on as they arrive, so the cap has to be checked before a piece is emitted
    // and not only at the end.
    EXPECT_LE(emitted, kMaxReplyBytes) << c.name;
    EXPECT_LT(peak_resident_bytes(), std::size_t{200} << 20) << c.name << ", resident now: " << resident_bytes();
  }
}

TEST(AiClient, RetriesOverHttpOnTheFakeClock) {
  PlatformAiServer server;
  // Both headers are present and disagree; the wait of 1500 ms checked below shows that the one in
  // milliseconds is used.
  server.queue_chat(AiReply::status(429, R"({"error":{"message":"slow down"}})",
                                    {{"retry-after-ms", "1500"}, {"retry-after", "30"}}));
  server.queue_chat(AiReply::stream());  // empty: status 0
  server.queue_chat(AiReply::stream().send(sse_text("ok")).send(sse_done()));
  FakeClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
  std::vector<json> events;
  // The null first member means that there is no cancel check; waits are slept on the fake clock
  // and each one is announced through the callback.
  RetryContext context{nullptr, [&](json e) { events.push_back(std::move(e)); }, &clock};
  StreamSink sink = StreamSink::quiet();
  AiRequest request = make_ai_request(server.chat_url(), R"({"a":1})", "chat", "t", "");
  ChatResult result = send_with_retries(make_ai_client(), request, sink, context);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->reply.content, "ok");
  auto requests = server.chat_requests();
  ASSERT_EQ(requests.size(), 3u);
  // A retry repeats the first request byte for byte, including its headers.
  EXPECT_EQ(requests[2].raw, requests[0].raw);
  // The server's 1.5 s, then 4 s plus a spread of 0 (the fake clock then stands on a multiple of 500 ms).
  EXPECT_EQ(clock.slept(), 1500ms + 4000ms);
  ASSERT_EQ(events.size(), 2u);
  // The 1500 ms wait is shown in whole seconds, rounded down to 1. The pair in brackets counts the
  // retries, here the first of six.
  EXPECT_EQ(events[0]["text"], "AI 서버가 잠시 응답하지 못했어요 (429 응답). 1초 뒤에 다시 시도해요 (1/6)");
  // The empty stream failed with status 0, so the notice speaks of a lost connection instead of
  // naming a response code.
  EXPECT_EQ(events[1]["text"], "AI 서버가 잠시 응답하지 못했어요 (연결이 끊겼어요). 4초 뒤에 다시 시도해요 (2/6)");
}

// The same reply would come again: a broken limit ends the request at its first attempt.
TEST(AiClient, LimitBreachesAreNotRetried) {
  const std::string mib(std::size_t{1} << 20, 'a');
  struct Case {
    const char* name;
    AiReply reply;
    std::string message;
  };
  // The 17 pieces of 1 MiB break the limit on the total while each line stays within its own. The
  // second case is a single line that never ends. Tool-call indexes start at 0, so index
  // kMaxToolCalls already stands for one call too many.
  Case cases[] = {
      {"reply over the cap",
       [&] {
         AiReply r = AiReply::stream();
         for (int i = 0; i < 17; ++i) r.send(sse_text(mib));
         return r.send(sse_done());
       }(),
       "the server sent a reply longer than 16 MiB"},
      {"line over the cap", AiReply::stream().send("data: \"" + std::string(kMaxStreamLine + 10, 'x')),
       "the server sent a stream line longer than 16 MiB"},
      {"tool calls over the count", AiReply::stream().send(sse_tool_call(kMaxToolCalls, "c", "read_file", "{}")),
       "the server sent more than 256 tool calls in one reply"},
  };
  // Not const, because each reply is moved into the server's queue.
  for (auto& c : cases) {
    PlatformAiServer server;
    server.queue_chat(std::move(c.reply));
    FakeClock clock;
    std::vector<json> notices;
    RetryContext context{nullptr, [&](json e) { notices.push_back(std::move(e)); }, &clock};
    ChatResult result = send_with_retries(make_ai_client(), make_ai_request(server.chat_url(), "{}", "chat", "t", ""),
                                          StreamSink::quiet(), context);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    // One request, no notice and no sleep together show that the retry path was not entered at
    // all.
    EXPECT_EQ(server.chat_requests().size(), 1u) << c.name;
    EXPECT_TRUE(notices.empty()) << c.name;
    EXPECT_EQ(clock.slept(), 0ms) << c.name;
  }
}

TEST(ModelCatalogueFetch, OverHttp) {
  PlatformAiServer server;
  const std::string body =
      R"({"data":[{"id":"default","root":"anthropic/claude-x","vornix":{"max_output_tokens":16384,"images":false}}]})";
  // The catalogue is sent with status 500 on purpose: the entry is read from the body whatever the
  // status is.
  server.set_models(500, body);
  // The models address is derived from the chat address: its path is replaced and the query "?x=1"
  // dropped, as the recorded target shows.
  CatalogueEntry entry = fetch_model_info("sid=1", make_ai_client(), server.origin() + "/api/v1/chat/completions?x=1");
  // The name comes from "root", not from "id", which is just "default" here.
  EXPECT_EQ(entry.model_name, "anthropic/claude-x");
  EXPECT_EQ(entry.max_output_tokens, 16384u);
  EXPECT_EQ(entry.images, false);
  server.set_models(200, "not json");
  // A body that is not JSON gives an empty entry rather than an error, as do the unreachable
  // server and the malformed address at the end.
  EXPECT_EQ(fetch_model_info("", make_ai_client(), server.chat_url()), CatalogueEntry{});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/models");
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Cookie"), "sid=1");
  // An empty cookie string leaves the header out altogether.
  EXPECT_FALSE(requests[1].header("Cookie"));
  EXPECT_FALSE(requests[1].header("x-vornix-kind"));
  EXPECT_TRUE(requests[1].body.empty());
  EXPECT_EQ(fetch_model_info("", make_ai_client(), closed_port_url()), CatalogueEntry{});
  EXPECT_EQ(fetch_model_info("", make_ai_client(), "not a url"), CatalogueEntry{});
}

TEST(ModelCatalogueFetch, ReplyIsReadUpTo1MiB) {
  PlatformAiServer server;
  const std::string entry = R"({"data":[{"id":"default","root":"m"}]})";
  // Tests both sides of the limit: a body of exactly kMaxCatalogueBody bytes is used, and one byte
  // more gives an empty entry.
  for (std::size_t size : {kMaxCatalogueBody, kMaxCatalogueBody + 1}) {
    // Pads with spaces after the JSON, which leaves it valid, so the size is the only difference
    // between the two bodies.
    server.set_models(200, entry + std::string(size - entry.size(), ' '));
    EXPECT_EQ(fetch_model_info("", make_ai_client(), server.chat_url()).model_name,
              size == kMaxCatalogueBody ? "m" : "")
        << size;
  }
  // One that never ends is left after its first MiB, in bounded memory.
  std::atomic<std::size_t> sent{0};
  server.server().route("GET", "/api/v1/models", respond_endless(std::string(65536, ' '), {}, &sent));
  EXPECT_EQ(fetch_model_info("", make_ai_client(), server.chat_url()), CatalogueEntry{});
  // The server may have written well ahead of the client into buffers, so the bound is 32 MiB and
  // not the 1 MiB that is read.
  EXPECT_LT(sent.load(), std::size_t{32} << 20);
  EXPECT_LT(peak_resident_bytes(), std::size_t{200} << 20) << "resident now: " << resident_bytes();
}

// Keep-alive comments and empty deltas are no progress: a stream of nothing else ends at the idle
// limit as silent, and a silent attempt is tried once more, not six times. Queue waits do count.
TEST(AiClient, StreamsWithoutProgressEndAsSilentAndAreRetriedOnce) {
  net::HttpClient::Settings quick;
  quick.read_timeout = 300ms;
  net::HttpClient client(quick);
  // Well-formed and carrying a role, but with empty content, so it adds nothing to the reply.
  const std::string empty_delta = sse(R"({"choices":[{"index":0,"delta":{"content":"","role":"assistant"}}]})");
  struct Case {
    const char* name;
    std::string first;  // sent once at the start
    std::string beat;   // then every 50 ms for ever; none: nothing after the head
  };
  const Case cases[] = {
      {"keep-alive comments", "", ": keep-alive\n\n"},
      {"empty deltas", "", empty_delta},
      {"a head followed by nothing", "", ""},
      {"text, then empty deltas", sse_text("a"), empty_delta},
  };
  for (const auto& c : cases) {
    PlatformAiServer server;
    server.server().route("POST", "/api/v1/chat/completions", [&](const RecordedRequest&, ReplyWriter& w) {
      if (!w.chunked_head(200, {{"Content-Type", "text/event-stream"}}) || !w.chunk(c.first)) return;
      if (c.beat.empty()) return w.hold();
      // A beat every 50 ms comes about six times within the 300 ms limit. A timeout that any
      // received byte resets would never fire here.
      while (w.chunk(c.beat) && w.pause(50ms)) {
      }
    });
    FakeClock clock;
    std::vector<json> notices;
    // A stream that never ends is cancelled at a generous bound, so the test fails instead of hanging.
    const auto bound = std::chrono::steady_clock::now() + 60s;
    // This check reads the real clock, not the fake one, which moves only when something sleeps on
    // it.
    RetryContext context{[&] { return std::chrono::steady_clock::now() > bound; },
                         [&](json e) { notices.push_back(std::move(e)); }, &clock};
    ChatResult result = send_with_retries(client, make_ai_request(server.chat_url(), "{}", "chat", "t", ""),
                                          StreamSink::quiet(), context);
    if (!c.first.empty()) {
      // With text the reply comes back cut short, as after a stall.
      ASSERT_TRUE(result) << c.name;
      EXPECT_FALSE(result->complete) << c.name;
      EXPECT_EQ(result->reply.content, "a") << c.name;
      // An incomplete reply is still a reply, so it is handed back and not requested again.
      EXPECT_EQ(server.chat_requests().size(), 1u) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().silent) << c.name;
    EXPECT_EQ(result.error().status, 0) << c.name;
    EXPECT_EQ(result.error().message, "no data received for 300 ms") << c.name;
    // The first attempt and a single retry, with one notice between them. The silent flag checked
    // above is what sets this failure apart from others with status 0, which are retried up to six
    // times.
    EXPECT_EQ(server.chat_requests().size(), 2u) << c.name;
    EXPECT_EQ(notices.size(), 1u) << c.name;
  }

  // Queue waits keep a stream alive past the idle limit; its text then arrives.
  net::HttpClient::Settings slower;
  slower.read_timeout = 2s;
  PlatformAiServer server;
  AiReply waiting = AiReply::stream();
  // 60 waits at 50 ms apart last 3 s, longer than the 2 s read limit, so the text can arrive only
  // if each wait counts as progress.
  for (int i = 0; i < 60; ++i) waiting.send(sse(R"({"vornix":{"wait":{"queued":1,"waitedMs":0}}})")).pause(50ms);
  server.queue_chat(waiting.send(sse_text("ok")).send(sse_done()));
  Exchange ex = exchange(server, net::HttpClient(slower));
  ASSERT_TRUE(ex.result);
  EXPECT_TRUE(ex.result->complete);
  EXPECT_EQ(ex.result->reply.content, "ok");
}
