/*
 * Drives the agent loop against a scripted relay and checks what it sends, what it stores and how
 * it ends. A test typically seeds a conversation in a LoopHarness, queues the relay's replies in
 * the order of the expected requests, runs the loop and then reads back the request bodies, the
 * history and the page events. Summary requests for compaction take their reply from the same
 * queue, so they have to be counted in. Since run() blocks, cancels and clock moves come from a
 * second thread or from a hook in the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/engine/agent_loop.hpp"
#include "agent/engine/ai_client.hpp"
#include "agent/conversation/undo.hpp"
#include "agent/engine/compaction.hpp"
#include "loop_harness.hpp"
#include "support/wait.hpp"

using namespace vornix;
using namespace vornix::test;
using agent::RunFailure;
using nlohmann::json;

namespace {

// Keys are written in alphabetical order because bodies are compared as text and nlohmann::json
// dumps its object keys sorted.
std::string tool_json(const char* name) {
  return std::string(R"({"function":{"description":"d","name":")") + name +
         R"(","parameters":{"type":"object"}},"type":"function"})";
}
// Two of the three are there to be dropped: write_file goes in plan mode, and preview_screenshot
// goes once the model has rejected pictures.
const std::string kAllTools = "[" + tool_json("read_file") + "," + tool_json("write_file") + "," +
                              tool_json("preview_screenshot") + "]";

// A step body as the relay must receive it.
std::string step_body(int max_tokens, const std::string& messages, bool reasoning,
                      const std::string& tools = kAllTools) {
  // With reasoning off the key is absent altogether, not null or false, and the text comparison
  // would notice the difference.
  return R"({"max_tokens":)" + std::to_string(max_tokens) + R"(,"messages":[{"content":"SYS","role":"system"},)" +
         messages + R"(],"model":"default",)" + (reasoning ? R"("reasoning":{"effort":"medium"},)" : "") +
         R"("stream":true,"tools":)" + tools + "}";
}

std::vector<std::uint64_t> max_tokens_of(const std::vector<json>& bodies) {
  std::vector<std::uint64_t> out;
  // A body without the field shows up as 0 instead of being skipped, so positions still match the
  // requests.
  for (const auto& b : bodies) out.push_back(b.value("max_tokens", 0));
  return out;
}

}  // namespace

// Pins the whole first request, headers included. The system message is part of the body only; the
// stored history starts with the user's message.
TEST(LoopTest, StepBodyEnvelopeAndStoredReply) {
  LoopHarness h;
  h.seed({user_message("hi")});
  h.ai.queue_chat(model_reply("done"));
  ASSERT_TRUE(h.run());
  auto requests = h.ai.chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, step_body(24000, R"({"content":"hi","role":"user"})", true));
  EXPECT_EQ(requests[0].header("x-vornix-kind"), "chat");
  EXPECT_EQ(requests[0].header("x-vornix-run"), "tag-1");
  EXPECT_EQ(requests[0].header("cookie"), "sid=1");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(json(h.history()).dump(), R"([{"content":"hi","role":"user"},{"content":"done","role":"assistant"}])");

  // Plan mode leaves the changing tools out of the catalogue.
  LoopHarness plan;
  plan.seed({user_message("hi")});
  plan.ai.queue_chat(model_reply("done"));
  ASSERT_TRUE(plan.run(true));
  EXPECT_EQ(plan.bodies().at(0), step_body(24000, R"({"content":"hi","role":"user"})", true,
                                           "[" + tool_json("read_file") + "," + tool_json("preview_screenshot") + "]"));
}

// Uses the program's own tools instead of the scripted ones. Tool names are case-sensitive:
// "Read_File" gets an error result with ok false, yet the run carries on with the second call.
TEST(LoopTest, TheProgramsToolsChangeFilesForUndo) {
  LoopHarness h(false);
  h.seed({user_message("hi")});
  h.ai.queue_chat(
      model_reply("", {{"c1", "Read_File", "{}"}, {"c2", "write_file", R"({"path":"src/a.md","content":"hi\n"})"}}));
  h.ai.queue_chat(model_reply("done"));
  ASSERT_TRUE(h.run());
  // The size of the full catalogue, to be changed along with any tool that is added or removed.
  EXPECT_EQ(json::parse(h.bodies().at(0))["tools"].size(), 14u);
  EXPECT_EQ(h.history().at(2).dump(), R"({"content":"Unknown tool: Read_File","role":"tool","tool_call_id":"c1"})");
  EXPECT_EQ(h.history().at(3).dump(), R"j({"content":"Wrote src/a.md (1 lines)","role":"tool","tool_call_id":"c2"})j");
  EXPECT_EQ(test::read_file(h.dir / "src/a.md"), "hi\n");
  // Undo reports one file, and since src/a.md did not exist before the run, undoing means deleting
  // it.
  ASSERT_EQ(agent::agent_undo(*h.state, "act", h.dir), 1u);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "src/a.md"));
  EXPECT_EQ(h.events_of("tool-result").at(0)["ok"], false);
}

// Each 400 names one feature, and the loop sends the step again without it while keeping the
// earlier reductions: first the stored reasoning_details go, then the reasoning setting, then the
// pictures.
TEST(LoopTest, RejectionsLowerTheModelOneStepEach) {
  LoopHarness h;
  json picture = {{"role", "user"},
                  {"content", json::array({json{{"type", "text"}, {"text", "look"}},
                                           json{{"type", "image_url"}, {"image_url", {{"url", "data:x"}}}}})}};
  h.seed({picture, json{{"role", "assistant"}, {"content", "a"}, {"reasoning_details", json::array({1})}}});
  h.ai.queue_chat(AiReply::status(400, "reasoning_details are not accepted"));
  h.ai.queue_chat(AiReply::status(400, "reasoning is not supported"));
  h.ai.queue_chat(AiReply::status(400, "image input is not supported"));
  h.ai.queue_chat(model_reply("ok"));
  ASSERT_TRUE(h.run());
  const std::string with_picture =
      R"({"content":[{"text":"look","type":"text"},{"image_url":{"url":"data:x"},"type":"image_url"}],"role":"user"},)";
  const std::string omitted = R"({"content":"look\n[picture omitted]","role":"user"},)";
  const std::string details = R"({"content":"a","reasoning_details":[1],"role":"assistant"})";
  const std::string plain = R"({"content":"a","role":"assistant"})";
  auto bodies = h.bodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0], step_body(24000, with_picture + details, true));
  EXPECT_EQ(bodies[1], step_body(24000, with_picture + plain, true));
  EXPECT_EQ(bodies[2], step_body(24000, with_picture + plain, false));
  // Losing pictures has two effects: the image part becomes a text marker joined to the message's
  // own text, and preview_screenshot leaves the tool list.
  EXPECT_EQ(bodies[3], step_body(24000, omitted + plain, false,
                                 "[" + tool_json("read_file") + "," + tool_json("write_file") + "]"));
}

// The first complaint leads to a compaction and a retry at the same 24000. Each later one halves
// the limit to 12000 and then 6000; the next step is 4000, not 3000, and a complaint at 4000 ends
// the run with the relay's own status and text.
TEST(LoopTest, OutputTokenRejectionCompactsOnceThenHalvesThenFails) {
  LoopHarness h;
  h.seed({user_message("old"), json{{"role", "assistant"}, {"content", "a"}}, user_message("hi")});
  const char* complaint = "max_tokens: 24000 is above what this model allows";
  h.ai.queue_chat(AiReply::status(400, complaint));
  h.ai.queue_chat(model_reply("SUMMARY"));
  // Three replies are queued but six requests arrive, so this last one also answers the requests
  // after it.
  h.ai.queue_chat(AiReply::status(400, complaint));
  auto outcome = h.run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), (RunFailure{400, complaint}));
  auto bodies = h.parsed_bodies();
  ASSERT_EQ(bodies.size(), 6u);
  // The second request is the summary with a quarter budget (22000 characters keep only "hi").
  EXPECT_EQ(h.bodies()[1], agent::summary_request_body("user: old\nassistant: a\n", false));
  // The summary request has a token limit of its own, so it is taken out to leave just the step
  // bodies.
  bodies.erase(bodies.begin() + 1);
  EXPECT_EQ(max_tokens_of(bodies), (std::vector<std::uint64_t>{24000, 24000, 12000, 6000, 4000}));
  EXPECT_EQ(bodies[1]["messages"].size(), 3u);  // system, checkpoint, "hi"
  EXPECT_TRUE(agent::is_checkpoint_message(h.history().at(0)));

  // Nothing to compact: the rejection ends the run at once.
  LoopHarness single;
  single.seed({user_message("hi")});
  single.ai.queue_chat(AiReply::status(400, complaint));
  auto failed = single.run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (RunFailure{400, complaint}));
  EXPECT_EQ(single.bodies().size(), 1u);
}

// A run gets 100 steps with tools, then one closing request that forbids calls. If that request
// fails, the run still succeeds, and the history ends with the steps-used-up text instead of a
// reply.
TEST(LoopTest, HundredFirstRequestIsTheFinalOne) {
  for (bool final_fails : {false, true}) {
    LoopHarness h;
    h.seed({user_message("go")});
    for (int i = 0; i < 100; ++i)
      h.ai.queue_chat(model_reply("", {{"c" + std::to_string(i), "read_file", "{\"n\":" + std::to_string(i) + "}"}}));
    // The closing reply brings a call in spite of tool_choice "none". It must be neither stored
    // nor run, which is why the history shows plain text and the tools record exactly 100 calls.
    h.ai.queue_chat(final_fails ? AiReply::status(400, "bad request")
                                : model_reply("wrap-up", {{"x", "read_file", "{}"}}));
    ASSERT_TRUE(h.run()) << final_fails;
    auto bodies = h.parsed_bodies();
    ASSERT_EQ(bodies.size(), 101u);
    // Index 99 is the hundredth request, still an ordinary step; the limit shows only in the one
    // after it.
    EXPECT_FALSE(bodies[99].contains("tool_choice"));
    // The final body: the 100th step's messages, its call and result, the steps-used-up text.
    json messages = bodies[99]["messages"];
    messages.push_back(json::parse(
        R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"n\":99}","name":"read_file"},)"
        R"("id":"c99","type":"function"}]})"));
    messages.push_back(json{{"content", "done"}, {"role", "tool"}, {"tool_call_id", "c99"}});
    messages.push_back(user_message(std::string(agent::kStepsUsedUpText)));
    // The closing body still lists the tools but carries no reasoning key, unlike an ordinary
    // step.
    json final_body = {{"max_tokens", 24000}, {"messages", messages}, {"model", "default"},
                       {"stream", true},      {"tool_choice", "none"}, {"tools", json::parse(kAllTools)}};
    EXPECT_EQ(h.bodies()[100], final_body.dump());
    auto history = h.history();
    if (final_fails) {
      EXPECT_EQ(history.back()["content"], agent::kStepsUsedUpText);
    } else {
      EXPECT_EQ(history.back().dump(), R"({"content":"wrap-up","role":"assistant"})");
    }
    EXPECT_EQ(h.tools->records().size(), 100u);
    auto notices = h.events_of("notice");
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back()["text"], "한 번에 할 수 있는 단계(100번)를 다 썼어요. 이어서 하려면 \"계속\"이라고 보내 주세요.");
  }
}

TEST(LoopTest, ContentFilterCutOffsAndInterruptedCalls) {
  {
    LoopHarness h;
    h.seed({user_message("hi")});
    h.ai.queue_chat(model_reply("nope", {}, "content_filter"));
    auto outcome = h.run();
    ASSERT_FALSE(outcome);
    // Failures that the loop decides on itself carry status 0 here, while a rejection keeps the
    // relay's status, such as 400. The filtered text "nope" is not stored.
    EXPECT_EQ(outcome.error(), (RunFailure{0, std::string(agent::kContentFilterText)}));
    EXPECT_EQ(h.history().size(), 1u);
  }
  {
    // Two cut-offs, a normal reply, two more and a finished reply: the count starts again.
    LoopHarness h;
    h.seed({user_message("hi")});
    h.ai.queue_chat(model_reply("a1", {}, "length"));
    h.ai.queue_chat(model_reply("a2", {}, "length"));
    h.ai.queue_chat(model_reply("", {{"c1", "read_file", "{}"}}));
    h.ai.queue_chat(model_reply("", {}, "length"));
    h.ai.queue_chat(model_reply("a4", {}, "length"));
    h.ai.queue_chat(model_reply("done"));
    ASSERT_TRUE(h.run());
    std::vector<std::string> contents;
    for (auto& m : h.history()) contents.push_back(m["content"].is_string() ? m["content"].get<std::string>() : "null");
    const std::string length(agent::kLengthNote);
    // "null" is the content of the message that holds the call, and the first "done" is the tool's
    // result. The third cut-off had no text, so it leaves just the note and no empty reply.
    // Without the reset after the call, that cut-off would be the third in a row and end the run.
    EXPECT_EQ(contents, (std::vector<std::string>{"hi", "a1", length, "a2", length, "null", "done", length, "a4",
                                                  length, "done"}));
  }
  {
    LoopHarness h;
    h.seed({user_message("hi")});
    for (int i = 0; i < 3; ++i) h.ai.queue_chat(model_reply("cut " + std::to_string(i), {}, "length"));
    auto outcome = h.run();
    // The third cut-off in a row is the limit. Its partial text is still stored, but no note
    // follows, because no further request will read it.
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), (RunFailure{0, std::string(agent::kCutOffFailureText)}));
    EXPECT_EQ(h.history().size(), 6u);  // hi, cut 0, note, cut 1, note, cut 2
  }
  {
    // A reply that breaks off after its calls: no message, the interrupted note, nothing run.
    LoopHarness h;
    h.seed({user_message("hi")});
    AiReply broken = AiReply::stream();
    broken.send(sse_tool_call(0, "c1", "write_file", "{}")).cut();
    h.ai.queue_chat(std::move(broken));
    h.ai.queue_chat(model_reply("ok"));
    ASSERT_TRUE(h.run());
    EXPECT_EQ(json(h.history()).dump(),
              json::array({user_message("hi"), user_message(std::string(agent::kInterruptedNote)),
                           json{{"role", "assistant"}, {"content", "ok"}}})
                  .dump());
    EXPECT_TRUE(h.tools->records().empty());
  }
}

TEST(LoopTest, CompactionThresholdsAndUsage) {
  struct Case {
    std::uint64_t context, out, threshold, keep, rejected;
  };
  // The threshold is not simply context minus output: 32000 - 24000 leaves 8000, yet compaction
  // starts at 20000, and a context of 1000000 stops at 150000. In each row the budget after a
  // rejection is a quarter of the normal one, as in 88000 / 4 = 22000.
  const Case cases[] = {{128000, 24000, 88000, 88000, 22000},
                        {32000, 24000, 20000, 40000, 10000},
                        {1000000, 24000, 150000, 150000, 37500},
                        {200000, 64000, 116000, 116000, 29000}};
  for (const auto& c : cases) {
    auto limits = agent::compaction_limits(c.context, c.out);
    EXPECT_EQ(limits.threshold, c.threshold) << c.context;
    EXPECT_EQ(limits.keep_budget, c.keep) << c.context;
    EXPECT_EQ(limits.rejected_keep_budget, c.rejected) << c.context;
  }
  std::vector<json> messages = {user_message(std::string(400, 'a')), user_message(std::string(40, 'b'))};
  // Four characters count as one token. With a usable report, only messages from the mark on are
  // added: 1000 + 40 / 4 = 1010, and the 999 is ignored. Without one, everything counts: (400 +
  // 40) / 4 = 110, or (440 + 4) / 4 = 111 with 4 extra characters.
  EXPECT_EQ(agent::estimate_tokens({true, 1000, 1}, 999, messages), 1010u);
  EXPECT_EQ(agent::estimate_tokens({false, 1000, 1}, 0, messages), 110u);
  EXPECT_EQ(agent::estimate_tokens({true, 1000, 3}, 4, messages), 111u);  // mark beyond the conversation

  // 32000 / 24000: compaction from 20000 tokens. The first request stays below, the reported usage
  // keeps the second below, a usage of 0 makes the third count everything again.
  LoopHarness h;
  h.ai.set_models(200, R"({"data":[{"id":"m","vornix":{"context_length":32000,"max_output_tokens":24000}}]})");
  h.seed({user_message("first"), json{{"role", "assistant"}, {"content", std::string(39000, 'a')}},
          user_message(std::string(39000, 'u'))});
  // This result tips the full count over the threshold. The seeded 78005 characters are about
  // 19501 tokens, below 20000; with 4000 more they are about 20501. The second request therefore
  // escapes compaction only because the reported usage replaces the count.
  h.tools->script("c1", ScriptedCall{{std::string(4000, 'r'), true, std::nullopt}});
  h.ai.queue_chat(
      model_reply("", {{"c1", "read_file", "{}"}}, "stop", R"({"prompt_tokens":10,"completion_tokens":5})"));
  h.ai.queue_chat(model_reply("", {{"c2", "read_file", "{\"a\":1}"}}, "stop", R"({"prompt_tokens":0})"));
  h.ai.queue_chat(model_reply("SUMMARY"));
  h.ai.queue_chat(model_reply("done"));
  ASSERT_TRUE(h.run());
  auto bodies = h.parsed_bodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_TRUE(bodies[1].contains("tools"));
  EXPECT_FALSE(bodies[2].contains("tools"));  // the summary request
  // Index 0 is the system message, so the checkpoint is the first message of the compacted
  // conversation.
  EXPECT_TRUE(agent::is_checkpoint_message(bodies[3]["messages"][1]));
}

// A cancel is a normal end, not a failure: run() succeeds, and the text received so far is stored
// as the assistant's reply.
TEST(LoopTest, CancelDuringAStreamKeepsThePartialText) {
  LoopHarness h;
  h.seed({user_message("hi")});
  AiReply held = AiReply::stream();
  held.send(sse_text("partial")).hold();
  h.ai.queue_chat(std::move(held));
  std::chrono::steady_clock::time_point cancelled_at;
  // Waiting for the first text event makes sure that the cancel lands in the middle of the stream.
  // The reply is held open, so it is the cancel that has to end the run.
  std::thread stopper([&] {
    EXPECT_TRUE(wait_until([&] { return !h.events_of("text").empty(); }));
    cancelled_at = std::chrono::steady_clock::now();
    h.cancel();
  });
  auto outcome = h.run();
  auto ended_at = std::chrono::steady_clock::now();
  // The stopper thread writes cancelled_at, so it must be joined before the value is read.
  stopper.join();
  ASSERT_TRUE(outcome);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended_at - cancelled_at).count();
  // The delay is only printed; no assertion limits it, so a slow machine does not fail the test.
  std::printf("cancel during a stream: run ended %lld ms after the cancel\n", static_cast<long long>(ms));
  EXPECT_EQ(json(h.history()).dump(), R"([{"content":"hi","role":"user"},{"content":"partial","role":"assistant"}])");
}

namespace {

// Cancels the run the first time the retry wait sleeps.
class CancellingClock : public FakeClock {
 public:
  std::function<void()> on_sleep;
  void sleep_for(std::chrono::milliseconds d) override {
    // The hook is emptied before it is called, so later sleeps go straight to the fake clock.
    if (on_sleep) std::exchange(on_sleep, nullptr)();
    FakeClock::sleep_for(d);
  }
};

}  // namespace

// The 503 causes one notice and a wait, and the cancel falls into that wait, so no second request
// goes out. The run still counts as a success, and the reply that never came is stored with null
// content.
TEST(LoopTest, CancelDuringARetryWaitThenTheEmptyReplyIsNotSent) {
  LoopHarness h;
  auto clock = std::make_shared<CancellingClock>();
  clock->on_sleep = [&] { h.cancel(); };
  h.context.clock = clock;
  h.seed({user_message("hi")});
  h.ai.queue_chat(AiReply::status(503, "busy"));
  ASSERT_TRUE(h.run());
  EXPECT_EQ(h.bodies().size(), 1u);
  EXPECT_EQ(h.events_of("notice").size(), 1u);
  EXPECT_EQ(json(h.history()).dump(), R"([{"content":"hi","role":"user"},{"content":null,"role":"assistant"}])");

  // The next run (another id) sends the conversation without the empty message.
  h.context.run_id = 8;
  h.seed({user_message("hi"), json{{"role", "assistant"}, {"content", nullptr}}, user_message("again")});
  h.ai.queue_chat(model_reply("ok"));
  ASSERT_TRUE(h.run());
  // The harness collects requests over both runs, so the last body is the one to compare.
  EXPECT_EQ(h.bodies().back(),
            step_body(24000, R"({"content":"hi","role":"user"},{"content":"again","role":"user"})", true));
}

// A relay that only ever says the request is queued ends the run once the waits add up to the cap,
// with a message, and the request is not sent again.
TEST(LoopTest, QueueWaitsWithoutAnAnswerEndTheRunAtTheirCap) {
  LoopHarness h;
  h.seed({user_message("hi")});
  // This route takes the place of queued replies: it sends a wait notice about every 20 ms and
  // stops only when writing or pausing fails, as it does once the client has gone.
  h.ai.server().route("POST", "/api/v1/chat/completions", [](const RecordedRequest&, ReplyWriter& w) {
    if (!w.chunked_head(200, {{"Content-Type", "text/event-stream"}})) return;
    while (w.chunk(sse(R"({"vornix":{"wait":{"queued":4,"waitedMs":0}}})")) && w.pause(std::chrono::milliseconds(20))) {
    }
  });
  // Set by the test thread after run() returns and polled by the mover thread, hence atomic.
  std::atomic<bool> ended{false};
  std::thread mover([&] {
    // The second notice reaches the page after the first one started the count.
    EXPECT_TRUE(wait_until([&] { return h.events_of("wait").size() >= 2; }));
    // One second short of the cap the run must still be alive, which further notices reaching the
    // page show; the last second then ends it. The cap is measured on the fake clock, so the test
    // does not wait it out.
    h.clock->advance(agent::kMaxQueueWait - std::chrono::seconds(1));
    EXPECT_TRUE(wait_until([&] { return h.events_of("wait").size() >= 4; }));
    EXPECT_FALSE(ended.load());
    h.clock->advance(std::chrono::seconds(1));
    // A run that goes on is stopped, so that the test fails instead of hanging.
    if (!wait_until([&] { return ended.load(); })) h.cancel();
  });
  auto outcome = h.run();
  ended = true;
  mover.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), (RunFailure{0, std::string(agent::kQueueWaitText)}));
  EXPECT_EQ(h.ai.chat_requests().size(), 1u);
  EXPECT_EQ(json(h.history()).dump(), R"([{"content":"hi","role":"user"}])");
}
