// The leader's step of a pass: autosave, orphaned orders, one claim at a time, reverts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "order_harness.hpp"
#include "support/wait.hpp"
#include "team/order_finish.hpp"

namespace vornix::team {
namespace {

using nlohmann::json;
using test::OrderHarness;

// The answer of a save that found changes but did not commit them; the fingerprint tells one set
// of changes from another.
gitsync::SaveOutcome pending(std::uint64_t fingerprint) {
  gitsync::SaveOutcome o;
  o.held_back = true;
  o.fingerprint = fingerprint;
  return o;
}

// A running order counts as orphaned when it names this device without a run here, or names no
// device. One that names another device is left alone.
TEST(LeaderPassTest, OrphansAreFinishedThenOneOrderIsClaimed) {
  OrderHarness h;
  // Keeps the claimed run going until release(), so the last pass meets a leader that is still
  // busy.
  h.agent.hold = true;
  auto runner = h.order_runner();
  team_sync(runner);  // leading already, so running orders of others are not shown as queued
  auto mine = h.platform.add_order(R"({"status":"running","runnerDeviceId":"dev-a"})");
  auto nobodys = h.platform.add_order(R"({"status":"running"})");
  auto others = h.platform.add_order(R"({"status":"running","runnerDeviceId":"dev-b"})");
  auto first = h.platform.add_order(R"({"text":"첫째","authorName":"Mina"})");
  auto second = h.platform.add_order(R"({"text":"둘째"})");
  team_sync(runner);

  // The first pass had no order waiting, so it saved without committing. The second finds queued
  // orders and commits at once, before the agent starts changing files.
  EXPECT_EQ(h.git->jobs(), (std::vector<std::string>{"save full never", "save quick always"}))
      << "an order is queued: commit now";
  // Both are finished; the stand-in accepts the finish only from the order's runner.
  EXPECT_EQ(h.platform_order(mine)["status"], "failed");
  EXPECT_EQ(h.platform_order(mine)["result"], kOrphanText);
  EXPECT_EQ(h.platform.count("POST /api/desktop/build/orders/finish"), 2u);
  // The refused finish belongs to the order without a runner. Its error is shown, yet the pass
  // goes on and still claims an order.
  EXPECT_EQ(runner.view.error, "finish: HTTP 409: not the runner");
  (void)nobodys;
  EXPECT_EQ(h.platform_order(others)["status"], "running");
  ASSERT_TRUE(runner.leader_run);
  EXPECT_EQ(runner.leader_run->order.id, first);
  EXPECT_GE(runner.leader_run->run_id, 1u << 30);
  EXPECT_EQ(runner.view.running_order_id, first);
  EXPECT_EQ(runner.view.agent_request_id, runner.leader_run->run_id);
  // The start is polled for, so that seen() has a request by the time front() is called.
  ASSERT_TRUE(test::wait_until([&] { return h.agent.started == 1; }));
  auto request = h.agent.seen().front();
  EXPECT_EQ(request.conversation, "act-1");
  EXPECT_EQ(request.system, "system");
  EXPECT_EQ(request.folder, h.dir);
  EXPECT_FALSE(request.plan);

  // While the run lasts, passes neither save nor claim.
  team_sync(runner);
  EXPECT_EQ(h.git->jobs().size(), 2u);
  EXPECT_EQ(h.platform.count("POST /api/desktop/build/orders/claim"), 2u) << "one per pass before the run";
  EXPECT_EQ(h.platform_order(second)["status"], "queued");
  h.agent.release(runner.leader_run->run_id);
}

// Each row pairs the fingerprint a save answers with and the job that pass should send, which
// depends on the answers before it. After two answers of 7 the third pass may commit if the change
// is still 7. The fourth asks the same but meets 8, so the fifth goes back to "never" and the
// sixth asks for 8.
TEST(LeaderPassTest, AutosaveCommitsOnTheThirdPassThatFindsTheSameChange) {
  OrderHarness h;
  auto runner = h.order_runner();
  const std::vector<std::pair<std::uint64_t, std::string>> passes = {
      {7, "save full never"},           {7, "save quick never"}, {7, "save quick if_unchanged 7"},
      {8, "save quick if_unchanged 7"}, {8, "save quick never"}, {8, "save quick if_unchanged 8"},
  };
  for (std::size_t i = 0; i < passes.size(); ++i) {
    h.git->set("save", pending(passes[i].first));
    team_sync(runner);
    EXPECT_EQ(h.git->jobs().back(), passes[i].second) << "pass " << i + 1;
  }
  // A save waiter makes the save commit now.
  auto waiter = request_deploy_sync(*runner.session);
  team_sync(runner);
  EXPECT_EQ(h.git->jobs().back(), "save quick always");

  // A failed save shows on the sync line; the next save is full again.
  h.git->set("save", fail("push: refused (403)"));
  team_sync(runner);
  EXPECT_EQ(runner.view.sync.status, "error");
  EXPECT_EQ(runner.view.sync.message, "push: refused (403)");
  // Clearing both forgets the fingerprints seen so far and forces a full save in place of a quick
  // one.
  EXPECT_FALSE(runner.leader_saved);
  EXPECT_FALSE(runner.autosave);
  h.git->set("save", gitsync::SaveOutcome{});
  team_sync(runner);
  EXPECT_EQ(h.git->jobs().back(), "save full always") << "the waiter is still there";
  EXPECT_EQ(runner.view.sync.status, "synced");
}

// Four obstacles in turn: a busy agent stops the pass before any save, a server error on the claim
// leaves no run, a 409 costs the lead, and a failing discard blocks the save.
TEST(LeaderPassTest, WhatEndsAPassEarly) {
  OrderHarness h;
  h.platform.add_order(R"({"text":"하나"})");
  auto runner = h.order_runner();

  h.busy = true;  // the student's own chat runs on the leader
  team_sync(runner);
  EXPECT_TRUE(h.git->jobs().empty());
  EXPECT_EQ(h.platform.count("POST /api/desktop/build/orders/claim"), 0u);
  h.busy = false;

  h.platform.fault("/api/desktop/build/orders/claim", {.status = 500, .body = R"({"error":"db"})", .times = 1});
  team_sync(runner);
  EXPECT_EQ(runner.view.error, "HTTP 500: db");
  EXPECT_FALSE(runner.leader_run);

  // A 409 on the claim means the lead has moved. The device becomes a follower, and the error left
  // by the previous pass is cleared rather than replaced.
  h.platform.fault("/api/desktop/build/orders/claim", {.status = 409, .body = R"({"error":"moved"})"});
  team_sync(runner);
  EXPECT_FALSE(runner.is_leader);
  EXPECT_EQ(runner.view.role, "follower");
  EXPECT_FALSE(runner.view.error);

  // A failing discard ends the pass before the save.
  h.platform.clear_faults();
  runner.pending_discard = "실패한 요청의 변경: x";
  h.git->set("discard", fail("discard: locked"));
  // Saves from the earlier passes are already counted, so the check compares against this number
  // instead of zero.
  const auto saves = h.git->count("save");
  team_sync(runner);
  // With the faults cleared the device leads again; without that the unchanged save count would
  // prove nothing.
  ASSERT_TRUE(runner.is_leader);
  EXPECT_EQ(h.git->count("save"), saves);
  EXPECT_EQ(runner.view.sync.message, "discard: locked");
  // The title stays, so the discard is due again on the next pass.
  EXPECT_EQ(runner.pending_discard, "실패한 요청의 변경: x");
}

// A revert without a commit id fails before any git job, one with an id is done by git alone, and
// an order in "off" mode is closed with an empty result and no board post.
TEST(LeaderPassTest, RevertAndOffOrdersNeedNoAgent) {
  OrderHarness h;
  auto runner = h.order_runner();
  gitsync::SaveOutcome reverted;
  reverted.head = std::string(40, 'e');
  h.git->set("revert", reverted);
  struct Case {
    std::string fields;
    std::string status, result;
    json commit;
    bool job, board;
  };
  const std::vector<Case> cases = {
      {R"({"text":"되돌리기: 버튼","revertOf":"o0","revertSha":"","authorName":"Mina"})", "failed",
       "되돌릴 커밋이 없어요", nullptr, false, true},
      {R"({"text":"되돌리기: 버튼","revertOf":"o0","revertSha":"abc","authorName":"Mina"})", "done", "되돌렸어요.",
       std::string(40, 'e'), true, true},
      {R"({"text":"꺼진 요청","mode":"off","status":"queued"})", "done", "", nullptr, false, false},
  };
  for (const auto& c : cases) {
    auto id = h.platform.add_order(c.fields);
    // The harness is shared by the cases, so the counts are taken before each pass and compared as
    // differences.
    const auto boards = h.board_calls().size();
    const auto reverts = h.git->count("revert");
    team_sync(runner);
    auto order = h.platform_order(id);
    EXPECT_EQ(order["status"], c.status) << c.fields;
    EXPECT_EQ(order["result"], c.result) << c.fields;
    EXPECT_EQ(order["commitSha"], c.commit) << c.fields;
    EXPECT_EQ(h.git->count("revert") - reverts, c.job ? 1u : 0u) << c.fields;
    EXPECT_EQ(h.board_calls().size() - boards, c.board ? 1u : 0u) << c.fields;
    EXPECT_FALSE(runner.leader_run) << c.fields;
    EXPECT_FALSE(runner.view.running_order_id) << c.fields;
  }
  auto jobs = h.git->jobs();
  // Searched for rather than taken from the end, because the passes record their saves in the same
  // list.
  EXPECT_NE(std::find(jobs.begin(), jobs.end(), "revert abc 되돌리기: 버튼\n\nRequested-by: Mina"), jobs.end());
  // The second order added is o2, and the "off" order after it posted nothing, so its post is
  // still the last.
  EXPECT_EQ(h.board_calls().back(), "o2: 되돌렸어요.");
  EXPECT_EQ(h.agent.started, 0);

  // Git's own message becomes the order's result word for word.
  h.git->set("revert", fail("되돌릴 것이 없어요 (이미 되돌려졌어요)"));
  auto id = h.platform.add_order(R"({"revertOf":"o0","revertSha":"abc"})");
  team_sync(runner);
  EXPECT_EQ(h.platform_order(id)["result"], "되돌릴 것이 없어요 (이미 되돌려졌어요)");
}

// A new session has no title yet and gets the default one. Order run ids count up by one and start
// no lower than 1073741824.
TEST(LeaderPassTest, AppTitleAndRunIds) {
  auto session = new_team_session("a", "/tmp", "s");
  EXPECT_EQ(team_app_title(*session), "우리 앱");
  auto a = next_order_run_id(), b = next_order_run_id();
  EXPECT_GE(a, 1u << 30);
  EXPECT_EQ(b, a + 1);
}

}  // namespace
}  // namespace vornix::team
