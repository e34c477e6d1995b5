/*
 * Checks how the agent's run loop carries out the tool calls of a model reply: which calls run
 * side by side, how identical calls are counted, and what a finished, stopped or cancelled run
 * leaves behind. The batching and counting helpers are called directly; the other tests go through
 * LoopHarness, which gets a seeded history, tool outcomes scripted by call id and a queue of model
 * replies. All of that must be in place before run(), since the assertions read what it left:
 * requests, tool records, events and history.
 */
#include <gtest/gtest.h>

#include "agent/engine/loop_parts.hpp"
#include "agent/tools/dispatcher.hpp"
#include "loop_harness.hpp"

using namespace vornix;
using namespace vornix::test;
using nlohmann::json;

namespace {

// The "tool" messages of the conversation as (call id, content).
std::vector<std::pair<std::string, std::string>> tool_results(const std::vector<json>& history) {
  std::vector<std::pair<std::string, std::string>> out;
  // Results keep their history order, so comparing with Results checks the order of the answers as
  // well as their text. Every message needs a role, and a tool message its id and content, because
  // operator[] on a const json has no fallback for a missing key.
  for (const auto& m : history)
    if (m["role"] == "tool") out.emplace_back(m["tool_call_id"], m["content"]);
  return out;
}

using Results = std::vector<std::pair<std::string, std::string>>;

// The text part matters to the screenshot test: "shot" must survive when the picture part is
// replaced by a placeholder.
json picture_message(const std::string& url) {
  return json{{"role", "user"},
              {"content", json::array({json{{"type", "text"}, {"text", "shot"}},
                                       json{{"type", "image_url"}, {"image_url", {{"url", url}}}}})}};
}

}  // namespace

TEST(ToolStepTest, BatchesAndRepeatCounts) {
  using agent::ToolCall;
  std::vector<ToolCall> calls = {{"1", "read_file", "{}"}, {"2", "list_files", "{}"}, {"3", "write_file", "{}"},
                                 {"4", "read_file", "{}"}, {"5", "ask_student", "{}"}, {"6", "fetch_url", "{}"}};
  std::vector<std::size_t> ends;
  const auto tools = agent::tools::file_tool_registry();
  // Each end is the index just past a batch and so the start of the next one. The reads at 0 and 1
  // share a batch ending at 2, write_file is alone (3), the read at index 3 is not joined by
  // ask_student (4), which is alone too (5), and fetch_url ends at 6.
  for (std::size_t at = 0; at < calls.size(); at = agent::tool_batch_end(*tools, calls, at))
    ends.push_back(agent::tool_batch_end(*tools, calls, at));
  EXPECT_EQ(ends, (std::vector<std::size_t>{2, 3, 4, 5, 6}));

  std::vector<ToolCall> earlier = {{"a", "run_command", "{\"c\":1}"}, {"b", "run_command", "{\"c\":2}"},
                                   {"c", "run_command", "{\"c\":2}"}};
  // The count includes the call being asked about: b and c match in tool name and argument text,
  // so 2 + 1 = 3. The ids differ and play no part.
  EXPECT_EQ(agent::repeat_count(earlier, {"d", "run_command", "{\"c\":2}"}), 3u);
  EXPECT_EQ(agent::repeat_count(earlier, {"d", "run_command", "{\"c\": 2}"}), 1u);  // spacing counts
  EXPECT_EQ(agent::repeat_count(earlier, {"d", "read_file", "{\"c\":2}"}), 1u);
  EXPECT_EQ(agent::repeat_count({}, {"d", "read_file", "{}"}), 1u);
}

TEST(ToolStepTest, ReadsOverlapWritesRunAloneResultsInCallOrder) {
  LoopHarness h;
  h.seed({user_message("hi")});
  // r1 ends only after r2 has ended, and both wait to see each other running.
  h.tools->script("r1", ScriptedCall{{"one", true, std::nullopt}, false, 2, "r2", {}});
  h.tools->script("r2", ScriptedCall{{"two", true, std::nullopt}, false, 2, "", {}});
  h.tools->script("w", ScriptedCall{{"written", false, std::nullopt}, false, 0, "", {}});
  // This call throws instead of returning, and the exception has to come back as an ordinary
  // result text for its id.
  h.tools->script("x", ScriptedCall{{}, true, 0, "", {}});
  h.ai.queue_chat(model_reply("", {{"r1", "read_file", "{\"p\":1}"},
                                   {"r2", "read_file", "{\"p\":2}"},
                                   {"w", "write_file", "{\"path\":\"a.css\"}"},
                                   {"r3", "read_file", "{\"p\":3}"},
                                   {"x", "search_files", "{}"}},
                              "length"));
  h.ai.queue_chat(model_reply("done"));
  ASSERT_TRUE(h.run());

  auto records = h.tools->records();
  ASSERT_EQ(records.size(), 5u);
  std::map<std::string, std::size_t> peak;
  for (const auto& r : records) peak[r.call.id] = r.peak_beside;
  // The peak counts the call itself, so 2 means the reads overlapped and 1 means the write ran
  // alone. r3 and x share a batch as well, but no script makes them wait for each other, so their
  // peak is not checked.
  EXPECT_EQ(peak["r1"], 2u);
  EXPECT_EQ(peak["r2"], 2u);
  EXPECT_EQ(peak["w"], 1u);
  auto ended = h.tools->ended();
  // r2 ends first, yet r1's result is expected first in the history: answers follow the calls, not
  // their endings.
  EXPECT_LT(std::find(ended.begin(), ended.end(), "r2"), std::find(ended.begin(), ended.end(), "r1"));
  EXPECT_EQ(tool_results(h.history()), (Results{{"r1", "one"}, {"r2", "two"}, {"w", "written"}, {"r3", "done"},
                                                {"x", "tool crashed: boom"}}));

  // Events in call order: both reads start before their results, the chat copy in the results.
  std::vector<std::string> order;
  for (auto& e : h.events())
    if (e["kind"] == "tool" || e["kind"] == "tool-result")
      order.push_back(e["kind"].get<std::string>() + ":" + e["callId"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"tool:r1", "tool:r2", "tool-result:r1", "tool-result:r2", "tool:w",
                                             "tool-result:w", "tool:r3", "tool:x", "tool-result:r3", "tool-result:x"}));
  auto results = h.events_of("tool-result");
  // The write reports ok as false, which is passed on in the event and does not keep r3 and x from
  // running.
  EXPECT_EQ(results[2],
            (json{{"kind", "tool-result"}, {"callId", "w"}, {"ok", false}, {"output", "written"}, {"id", 7}}));
  EXPECT_EQ(h.events_of("tool")[0]["args"], "{\"p\":1}");

  // Each call got the step's settings; the reply was cut at the output limit.
  const auto& settings = records[0].settings;
  EXPECT_EQ(settings.chat_url, h.ai.chat_url());
  EXPECT_EQ(settings.cookie, "sid=1");
  EXPECT_EQ(settings.activity_dir, h.dir);
  EXPECT_EQ(settings.snapshot_dir.dir, h.dir / ".vornix" / "undo" / "1");
  // Comes from the "length" finish given to the first reply.
  EXPECT_TRUE(settings.cut_by_length);
  EXPECT_TRUE(settings.send_images);
  EXPECT_FALSE(settings.plan);
  ASSERT_TRUE(settings.client);
}

TEST(ToolStepTest, RepeatedCallsStopTheRun) {
  LoopHarness h;
  h.seed({user_message("hi")});
  const std::string args = R"({"command":"npm test"})";
  for (int i = 1; i <= 3; ++i) h.ai.queue_chat(model_reply("", {{"c" + std::to_string(i), "run_command", args}}));
  // The fourth identical call has two others behind it, to show what becomes of the rest of a
  // reply when the run is stopped.
  h.ai.queue_chat(
      model_reply("", {{"c4", "run_command", args}, {"r", "read_file", "{}"}, {"s", "search_files", "{}"}}));
  ASSERT_TRUE(h.run());
  // There is no fifth request: the run ends after the fourth repeat instead of asking the model
  // again.
  EXPECT_EQ(h.bodies().size(), 4u);
  std::vector<std::uint64_t> repeats;
  for (const auto& r : h.tools->records()) repeats.push_back(r.repeat);
  EXPECT_EQ(repeats, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  const std::string not_run(agent::kNotRunText);
  // r and s are not run but still get a text, so each call id in the last reply has an answer in
  // the history.
  EXPECT_EQ(
      tool_results(h.history()),
      (Results{
          {"c1", "done"}, {"c2", "done"}, {"c3", "repeated 3"}, {"c4", "repeated 4"}, {"r", not_run}, {"s", not_run}}));
  EXPECT_EQ(h.events_of("notice").back()["text"], agent::kRepeatStopNotice);
  EXPECT_EQ(h.events_of("tool").size(), 4u);

  // A call that differs only in spacing starts a new count.
  LoopHarness spaced;
  spaced.seed({user_message("hi")});
  spaced.ai.queue_chat(model_reply("", {{"a", "run_command", "{}"}}));
  spaced.ai.queue_chat(model_reply("", {{"b", "run_command", "{ }"}}));
  spaced.ai.queue_chat(model_reply("done"));
  ASSERT_TRUE(spaced.run());
  for (const auto& r : spaced.tools->records()) EXPECT_EQ(r.repeat, 1u);
}

TEST(ToolStepTest, CancelDuringABatchStopsTheLaterOnes) {
  LoopHarness h;
  h.seed({user_message("hi")});
  // The cancel comes from inside the write. Its own result is kept, while the two reads, which
  // belong to the next batch, are not started.
  h.tools->script("w", ScriptedCall{{"written", true, std::nullopt}, false, 0, "", [&] { h.cancel(); }});
  h.ai.queue_chat(model_reply("", {{"w", "write_file", "{}"}, {"r1", "read_file", "{}"}, {"r2", "list_files", "{}"}}));
  h.queue_text("later text");
  ASSERT_TRUE(h.run());
  EXPECT_EQ(h.bodies().size(), 1u);
  const std::string stopped(agent::kStoppedText);
  EXPECT_EQ(tool_results(h.history()), (Results{{"w", "written"}, {"r1", stopped}, {"r2", stopped}}));
  EXPECT_EQ(h.history().back(), user_message("later text"));  // queued texts are still taken in
  EXPECT_EQ(h.tools->records().size(), 1u);
}

TEST(ToolStepTest, ScreenshotsLeaveTheTwoNewestPictures) {
  LoopHarness h;
  h.seed({picture_message("data:old1"), json{{"role", "assistant"}, {"content", "a"}}, picture_message("data:old2"),
          user_message("again")});
  h.tools->script("s1", ScriptedCall{{"shot 1", true, picture_message("data:new1")}, false, 0, "", {}});
  h.tools->script("s2", ScriptedCall{{"shot 2", true, picture_message("data:new2")}, false, 0, "", {}});
  h.ai.queue_chat(model_reply("", {{"s1", "preview_screenshot", "{}"}, {"s2", "preview_screenshot", "{}"}}));
  h.ai.queue_chat(model_reply("done"));
  ASSERT_TRUE(h.run());
  auto history = h.history();
  // 0 to 3 are the seed, 4 the assistant's calls, 5 and 6 their results, 7 and 8 the new pictures,
  // 9 the final reply. The pictures wait until both results are in, so nothing comes between the
  // results.
  ASSERT_EQ(history.size(), 10u);
  // The content changes from an array of parts to one string: the text part, a newline and the
  // placeholder.
  EXPECT_EQ(history[0]["content"], "shot\n[picture omitted]");
  EXPECT_EQ(history[2]["content"], "shot\n[picture omitted]");
  EXPECT_EQ(history[5]["content"], "shot 1");
  EXPECT_EQ(history[6]["content"], "shot 2");
  EXPECT_EQ(history[7], picture_message("data:new1"));
  EXPECT_EQ(history[8], picture_message("data:new2"));
}

TEST(ToolStepTest, AskStudentEndsTheRunWithQueuedTextsIn) {
  LoopHarness h;
  h.seed({user_message("hi")});
  h.tools->script("q", ScriptedCall{{"asked", true, std::nullopt}, false, 0, "", [&] { h.queue_text("meanwhile"); }});
  h.ai.queue_chat(model_reply("", {{"q", "ask_student", "{\"question\":\"?\"}"}}));
  ASSERT_TRUE(h.run());
  EXPECT_EQ(h.bodies().size(), 1u);
  auto history = h.history();
  // The text queued while the question was being asked goes behind the tool result, so the call is
  // answered before the next user message.
  EXPECT_EQ(history.back(), user_message("meanwhile"));
  EXPECT_EQ(history[history.size() - 2]["content"], "asked");
}
