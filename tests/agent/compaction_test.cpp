/*
 * Runs compaction end to end against a fake model and checks the request, the stored history and
 * the events. A test seeds a conversation and queues the model's reply before compacting, because
 * the request is made inside that call. On success a checkpoint takes the place of the older
 * messages; an error status, a blank summary or a cancel returns false and leaves the history
 * equal to the seed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "agent/engine/ai_client.hpp"
#include "agent/engine/compaction.hpp"
#include "loop_harness.hpp"
#include "support/wait.hpp"

using namespace vornix;
using namespace vornix::test;
using nlohmann::json;

namespace {

bool compact(LoopHarness& h, std::uint64_t budget) {
  return agent::compact_conversation(h.context, agent::make_ai_client(), h.ai.chat_url(), "sid=1", budget);
}

}  // namespace

TEST(CompactionTest, SecondCompactionUpdatesTheCheckpoint) {
  LoopHarness h;
  std::vector<json> start = {agent::checkpoint_message("S1"), user_message("u1"),
                             json{{"role", "assistant"}, {"content", "a1"}}, user_message("u2")};
  h.seed(start);
  h.ai.queue_chat(model_reply("  S2\n"));
  // The newest message alone fills a budget of 1, so only the last user turn, u2, is kept and the
  // three messages before it are summarized.
  ASSERT_TRUE(compact(h, 1));
  auto requests = h.ai.chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  // The old checkpoint enters the transcript as a plain user line, so the model can merge S1 into
  // the new summary. Its presence is why the update form of the request is expected.
  std::string transcript = "user: " + start[0]["content"].get<std::string>() + "\nuser: u1\nassistant: a1\n";
  EXPECT_EQ(requests[0].body, agent::summary_request_body(transcript, true));
  EXPECT_EQ(requests[0].header("x-vornix-kind"), "chat");
  EXPECT_EQ(requests[0].header("x-vornix-run"), "tag-1");
  EXPECT_EQ(requests[0].header("cookie"), "sid=1");
  EXPECT_EQ(json(h.history()), json::array({agent::checkpoint_message("S2"), user_message("u2")}));
  EXPECT_EQ(h.events_of("notice").at(0)["text"], agent::kCompactedNotice);

  // A conversation with nothing older than its only student turn is left alone, without a request.
  LoopHarness single;
  single.seed({user_message("u"), json{{"role", "assistant"}, {"content", "a"}}});
  EXPECT_FALSE(compact(single, 1));
  EXPECT_TRUE(single.ai.chat_requests().empty());
}

TEST(CompactionTest, FailuresLeaveTheConversation) {
  std::vector<json> start = {user_message("u1"), json{{"role", "assistant"}, {"content", "a1"}}, user_message("u2")};
  {
    LoopHarness h;
    h.seed(start);
    h.ai.queue_chat(AiReply::status(400, "bad request"));
    EXPECT_FALSE(compact(h, 1));
    EXPECT_EQ(json(h.history()), json(start));
    EXPECT_EQ(h.events_of("notice").at(0)["text"], "대화 요약에 실패했어요: bad request");
  }
  {
    LoopHarness h;
    h.seed(start);
    // A whitespace-only reply is no summary. Unlike the error status above, it gives no notice.
    h.ai.queue_chat(model_reply(" \n\t"));
    EXPECT_FALSE(compact(h, 1));
    EXPECT_EQ(json(h.history()), json(start));
    EXPECT_TRUE(h.events().empty());
  }
}

TEST(CompactionTest, CancelWhileWaitingForTheSummary) {
  LoopHarness h;
  std::vector<json> start = {user_message("u1"), json{{"role", "assistant"}, {"content", "a1"}}, user_message("u2")};
  h.seed(start);
  AiReply held = AiReply::stream();
  held.send(sse_text("partial summary")).hold();
  h.ai.queue_chat(std::move(held));
  std::thread stopper([&] {
    // Waiting for the request makes the cancel hit a call that is already under way, not one yet
    // to start.
    EXPECT_TRUE(wait_until([&] { return !h.ai.chat_requests().empty(); }));
    h.cancel();
  });
  EXPECT_FALSE(compact(h, 1));
  stopper.join();
  EXPECT_EQ(json(h.history()), json(start));
  EXPECT_TRUE(h.events().empty());
}
