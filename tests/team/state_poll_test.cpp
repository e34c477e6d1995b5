/*
 * Runs single polling passes by hand against a fake platform and a stub for the local work, then
 * checks the view, the requests sent and the work asked for. A pass reads the team state, posts
 * for the lease and then, as leader or follower, handles finished runs, boards, plans and syncs.
 * Session flags, queued items and platform faults must be set before the pass that should meet
 * them. Runner, platform and counters live on through a test, so later expectations build on
 * earlier passes. A second runner that syncs first takes the lead and leaves the runner under test
 * a follower.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "support/wait.hpp"
#include "team_harness.hpp"

namespace vornix::team {
namespace {

using namespace std::chrono_literals;
using test::TeamHarness;
using test::TeamPlatform;

// Points into the view's own list, so the result holds only until that list changes. Null when no
// order has the id.
const Order* find(const TeamRunner& r, const std::string& id) {
  for (const auto& o : r.view.orders)
    if (o.id == id) return &o;
  return nullptr;
}

// One pass is enough to go from nothing to leading, because the lease request follows the state
// request within the same pass.
TEST(StatePollTest, FirstPassJoinsTheTeamAndLeads) {
  TeamHarness h;
  h.platform.set_ai(R"({"active":1,"queued":4,"maxConcurrent":2})");
  auto runner = h.runner();
  team_sync(runner);
  EXPECT_TRUE(runner.sync_done);
  EXPECT_EQ(runner.view.mode, "team");
  EXPECT_EQ(runner.view.role, "leader");
  EXPECT_EQ(runner.view.me, (Holder{"u1", "민지"}));
  EXPECT_EQ(runner.view.holder, (Holder{"u1", "민지"}));
  EXPECT_EQ(runner.view.team, (TeamInfo{"team-1", "1모둠"}));
  EXPECT_EQ(runner.view.ai, (AiStats{1, 4, 2}));
  EXPECT_EQ(h.work->leader_steps.load(), 1);
  // The order is part of the check: the state is read first, then the lease is asked for, and the
  // last entry shows the platform granting it to this device.
  EXPECT_EQ(h.platform.journal(),
            (std::vector<std::string>{"GET /api/desktop/build/state u1", "POST /api/desktop/build/lease u1",
                                      "lease u1/dev-a"}));
  auto state = h.platform.server().requests().front();
  EXPECT_EQ(state.target, "/api/desktop/build/state?projectId=proj-1&activityId=act-1");
  auto lease = h.platform.server().requests().back();
  // Compared as exact text, so a renamed, added or dropped member fails here. A plain pass sends
  // both takeover and force as false.
  EXPECT_EQ(
      lease.body,
      R"({"activityId":"act-1","deviceId":"dev-a","force":false,"projectId":"proj-1","release":false,)"
      R"("takeover":false})");
}

// A pass that fails at either request stops there and leaves sync_done false. An unreadable state
// counts as a failed poll; a 403 on the lease means no team and turns the mode to solo. The next
// good pass clears the error and the count.
TEST(StatePollTest, FailedStateOrLeaseEndsThePassEarly) {
  TeamHarness h;
  auto runner = h.runner();
  // The status is 200 but the body is not JSON, so the failure comes from parsing and the error
  // text carries the parser's own message.
  h.platform.fault("/api/desktop/build/state", {.junk = true}, "u1");
  team_sync(runner);
  EXPECT_FALSE(runner.sync_done);
  EXPECT_EQ(runner.view.error, "HTTP 200: unexpected reply: expected value at line 1 column 1");
  EXPECT_EQ(runner.failed_polls, 1u);
  // Without a state there is no lease request at all.
  EXPECT_EQ(h.platform.count("POST /api/desktop/build/lease"), 0u);

  h.platform.clear_faults();
  h.platform.fault("/api/desktop/build/lease", {.status = 403, .body = R"({"error":"no"})"});
  // Gives the device a local head, so the absence of a sync below comes from the pass ending
  // early.
  h.work->local_head = "abc";
  team_sync(runner);
  EXPECT_FALSE(runner.sync_done);
  EXPECT_EQ(runner.view.mode, "solo");
  EXPECT_EQ(runner.view.error, "이 프로젝트에서 속한 팀이 없어요");
  EXPECT_EQ(h.work->syncs.load(), 0);

  h.platform.clear_faults();
  team_sync(runner);
  EXPECT_EQ(runner.view.mode, "team");
  EXPECT_FALSE(runner.view.error);
  EXPECT_EQ(runner.failed_polls, 0u);
}

// Walks one follower through a stray force flag, a pending takeover, a refused one and a forced
// one. Each step starts from what the platform kept of the step before.
TEST(StatePollTest, TakeoverThatFailsOrWaitsOnThePlatform) {
  TeamHarness h;
  auto leader = h.runner("dev-b", "s2");
  team_sync(leader);
  ASSERT_TRUE(leader.is_leader);

  auto runner = h.runner();
  // A force flag set after a poll took the takeover flag is cleared and not sent.
  runner.session->takeover_force = true;
  team_sync(runner);
  EXPECT_EQ(runner.view.role, "follower");
  EXPECT_FALSE(runner.session->takeover_force);
  EXPECT_NE(h.platform.server().requests().back().body.find(R"("force":false)"), std::string::npos);

  // Without force the platform keeps the takeover pending: no failure shown.
  runner.session->takeover_requested = true;
  team_sync(runner);
  EXPECT_FALSE(runner.view.error);
  EXPECT_EQ(runner.view.role, "follower");
  // The pending takeover shows one pass later, because a pass reads the state before it posts the
  // lease request that creates it.
  team_sync(runner);
  EXPECT_EQ(runner.view.takeover_pending, "u1");

  // A refused takeover shows the failure.
  h.platform.fault("/api/desktop/build/lease", {.status = 200, .body = R"({"leader":false})", .times = 1});
  runner.session->takeover_requested = true;
  team_sync(runner);
  EXPECT_EQ(runner.view.error, std::nullopt) << "the state still shows the pending takeover";
  // This state names no pending takeover, so nothing explains the refusal any more and the error
  // has to be shown. Both faults last for one request, after which the platform answers for itself
  // again.
  h.platform.fault("/api/desktop/build/state",
                   {.status = 200,
                    .body = R"({"me":{"userId":"u1"},"team":{"id":"t"},"repo":{"path":"/git/proj-1/act-1.git"}})",
                    .times = 1});
  h.platform.fault("/api/desktop/build/lease", {.status = 200, .body = R"({"leader":false})", .times = 1});
  runner.session->takeover_requested = true;
  team_sync(runner);
  EXPECT_EQ(runner.view.error, "리더를 바꾸지 못했어요. 잠시 후 다시 시도해 주세요.");

  // Forced, the lease moves; the old holder's running orders show as queued at once.
  auto running = h.platform.add_order(R"({"status":"running","runnerDeviceId":"dev-b"})");
  runner.session->takeover_requested = true;
  runner.session->takeover_force = true;
  team_sync(runner);
  EXPECT_EQ(runner.view.role, "leader");
  EXPECT_EQ(h.platform.holder_device(), "dev-a");
  ASSERT_TRUE(find(runner, running));
  EXPECT_EQ(find(runner, running)->status, "queued");
}

// The view mixes the platform's orders with the runs this device has going. A local copy replaces
// an order the platform still calls queued, and a run whose order the platform does not list is
// added at the end.
TEST(StatePollTest, OwnRunsLaidOverThePlatformsOrders) {
  TeamHarness h;
  auto runner = h.runner();
  auto queued = h.platform.add_order(R"({"text":"첫 요청"})");
  // Same id as the queued order but already running here, as when the claim has not yet reached
  // the platform's list.
  auto claimed = read_order(R"({"id":")" + queued + R"(","text":"첫 요청","status":"running","runnerDeviceId":"dev-a"})");
  runner.leader_run = RunSlot{*claimed, 1073741824, false};
  runner.plan_run = RunSlot{*read_order(R"({"id":"gone","text":"계획","status":"running"})"), 1073741825, false};
  team_sync(runner);
  ASSERT_EQ(runner.view.orders.size(), 2u);
  EXPECT_EQ(runner.view.orders[0].status, "running") << "this device's copy of a still-queued order";
  EXPECT_EQ(runner.view.orders[1].id, "gone") << "missing from the platform: appended";

  // Once the platform lists it as running (and asks for a cancel), its copy wins and the run is
  // cancelled once over several passes.
  runner.plan_run.reset();
  // No limit on the number of uses, so both passes below get the same cancel request, and the
  // single entry in the cancelled list shows that the second was not acted on.
  h.platform.fault("/api/desktop/build/state",
                   {.status = 200,
                    .body = nlohmann::json{{"me", {{"userId", "u1"}}},
                                           {"team", {{"id", "t"}}},
                                           {"repo", {{"path", "/r"}}},
                                           {"orders",
                                            {{{"id", queued},
                                              {"text", "첫 요청"},
                                              {"status", "running"},
                                              {"cancelRequested", true},
                                              {"result", "platform"}}}}}
                                .dump()});
  team_sync(runner);
  team_sync(runner);
  EXPECT_EQ(runner.view.orders[0].result, "platform");
  EXPECT_EQ(h.work->cancelled, std::vector<std::uint32_t>{1073741824u});
}

// The first pass runs with a busy agent: the finished run, the boards and the sync go through, but
// the plan waits. The second, with the agent free, claims the plan of this device's own user and
// leaves the other user's alone.
TEST(StatePollTest, FinishedRunsBoardsAndPlanClaims) {
  TeamHarness h;
  auto other = h.runner("dev-b", "s2");
  team_sync(other);  // dev-b leads; this device follows
  auto runner = h.runner();
  h.work->local_head = "c0ffee";
  // The team head equals the local one, so the sync in the first pass is due to its being the
  // first, not to a difference.
  h.platform.set_repo("/git/proj-1/act-1.git", "c0ffee");
  h.work->sync_result = GitJobResult{false, 0, {}, std::nullopt, "c0ffee0123", std::nullopt};

  (void)runner.session->finished_runs.write([](auto& l) { l.push_back({OrderRunOutcome::done("ok"), 7, nullptr}); });
  auto board1 = std::make_shared<const Json>(Json{{"goal", "하나"}});
  auto board2 = std::make_shared<const Json>(Json{{"goal", "둘"}});
  (void)runner.session->pending_boards.write([&](auto& l) {
    l.push_back({"o1", board1});
    // Queued after the first board, so it is uploaded last and is the one that stays on the
    // platform and in the view.
    l.push_back({"o2", board2});
  });
  h.platform.add_order(R"({"authorId":"u2","mode":"plan","text":"남의 계획"})");
  auto mine = h.platform.add_order(R"({"authorId":"u1","mode":"plan","text":"내 계획"})");
  h.work->busy = true;
  team_sync(runner);
  EXPECT_EQ(h.work->finished, std::vector<std::string>{"7"});
  EXPECT_EQ(h.platform.board(), R"({"goal":"둘"})");
  EXPECT_EQ(*runner.view.board, *board2);
  EXPECT_TRUE(h.work->spawned.empty()) << "not while the agent is busy";
  EXPECT_EQ(h.work->syncs.load(), 1) << "first sync of a follower";
  EXPECT_EQ(runner.view.sync.status, "synced");
  // The view shows seven characters of the head: "c0ffee0123" becomes "c0ffee0".
  EXPECT_EQ(runner.view.sync.head, "c0ffee0");

  h.work->busy = false;
  h.platform.fault("/api/desktop/build/board", {.status = 500, .body = R"({"error":"full"})"});
  (void)runner.session->pending_boards.write([&](auto& l) { l.push_back({"o3", board1}); });
  team_sync(runner);
  EXPECT_EQ(runner.view.error, "board: HTTP 500: full");
  // The failed upload leaves the last board that got through in place.
  EXPECT_EQ(*runner.view.board, *board2);
  EXPECT_EQ(h.work->spawned, std::vector<std::string>{mine + " plan"});
  EXPECT_EQ(h.work->syncs.load(), 1) << "in step with the team head: no sync";
}

// Counts syncs over five passes: the first pass, a waiting deploy and a new repository path each
// cause one, while being in step or having an order running does not.
TEST(StatePollTest, FollowerSyncDecisions) {
  TeamHarness h;
  auto other = h.runner("dev-b", "s2");
  team_sync(other);
  auto runner = h.runner();
  h.platform.set_repo("/git/a.git", "aaaa");
  h.work->local_head = "aaaa";
  h.work->sync_result = GitJobResult{false, 0, {"big1.bin", "b2", "b3", "b4", "b5"}, std::nullopt, "aaaa", "b0"};
  team_sync(runner);
  EXPECT_EQ(h.work->syncs.load(), 1);
  // Five files are too large to share; three are named and the other two become a count.
  EXPECT_EQ(runner.view.sync.message, "팀과 공유되지 않는 파일 (50 MB 초과): big1.bin, b2, b3 외 2개");
  // A fixed time can be expected here only because it does not come from the real clock.
  EXPECT_EQ(runner.view.sync.backup_at, "2023-11-14T22:13:20.000Z");

  team_sync(runner);  // in step
  EXPECT_EQ(h.work->syncs.load(), 1);
  auto waiter = request_deploy_sync(*runner.session);
  team_sync(runner);  // a waiter syncs even in step
  EXPECT_EQ(h.work->syncs.load(), 2);

  // A running order and a head that moved: no sync while the last one succeeded.
  h.platform.add_order(R"({"status":"running","runnerDeviceId":"dev-b"})");
  // The waiters are emptied as well, since a waiter forces a sync and would hide the decision
  // being checked.
  h.platform.set_repo("/git/a.git", "bbbb");
  (void)runner.session->sync_waiters.write([](auto& l) { l.clear(); });
  team_sync(runner);
  EXPECT_EQ(h.work->syncs.load(), 2);

  // A new repository path resets the sync state and syncs in the same pass; a failing job shows
  // its text.
  h.platform.set_repo("/git/b.git", "cccc");
  h.work->sync_result = fail("fetch: refused");
  team_sync(runner);
  EXPECT_EQ(h.work->syncs.load(), 3);
  EXPECT_EQ(runner.view.sync.status, "error");
  EXPECT_EQ(runner.view.sync.message, "fetch: refused");
  EXPECT_EQ(runner.view.sync.head, std::nullopt) << "reset with the repository";
}

// A sync that is still going after 700 ms publishes "syncing" from the middle of the pass.
TEST(StatePollTest, SlowSyncShowsSyncing) {
  TeamHarness h;
  auto other = h.runner("dev-b", "s2");
  team_sync(other);
  auto runner = h.runner();
  std::mutex mutex;
  std::vector<std::string> published;
  runner.publish = [&](const TeamRunner& r) {
    std::lock_guard lock(mutex);
    published.push_back(r.view.sync.status);
  };
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return published;
  };
  h.work->hold_sync = true;
  // The pass blocks on the held job, so it runs on its own thread while this one moves the clock
  // and later finishes the job.
  std::thread pass([&] { team_sync(runner); });
  ASSERT_TRUE(h.clock.wait_for_parked(1));
  h.clock.advance(699ms);
  ASSERT_TRUE(h.clock.wait_for_parked(1));
  EXPECT_TRUE(seen().empty());
  h.clock.advance(1ms);
  ASSERT_TRUE(test::wait_until([&] { return h.clock.parked() == 1 && !seen().empty(); }));
  EXPECT_EQ(seen(), std::vector<std::string>{"syncing"});
  h.work->held->finish(GitJobResult{false, 0, {}, std::nullopt, "dddd", std::nullopt});
  // The pass writes to the runner, so its view may be read only after the join.
  pass.join();
  EXPECT_EQ(runner.view.sync.status, "synced");
  EXPECT_TRUE(runner.sync_done);
}

// A failed upload is kept for later passes when the server or the connection failed, up to three
// tries, and dropped at once on a 4xx.
TEST(StatePollTest, BoardUploadsAreRetriedThreeTimesAndOnlyTheNewest) {
  TeamHarness h;
  auto runner = h.runner();
  auto board = [](const char* goal) { return std::make_shared<const Json>(Json{{"goal", goal}}); };
  const auto uploads = [&] { return h.platform.count("POST /api/desktop/build/board"); };
  h.platform.fault("/api/desktop/build/board", {.status = 503, .body = R"({"error":"later"})"});
  (void)runner.session->pending_boards.write([&](auto& l) {
    l.push_back({"o1", board("old")});
    l.push_back({"o2", board("new")});
  });
  team_sync(runner);
  // Both boards are tried once in the first pass, but just the newer one is held. Its two further
  // tries make 1 + 3 = 4 requests, after which it is given up.
  EXPECT_EQ(uploads(), 2u);
  ASSERT_TRUE(runner.held_board);
  EXPECT_EQ(runner.held_board->order_id, "o2");
  team_sync(runner);
  team_sync(runner);
  EXPECT_EQ(uploads(), 4u) << "three tries of the newest";
  EXPECT_FALSE(runner.held_board);
  team_sync(runner);
  EXPECT_EQ(uploads(), 4u);

  // A transport failure is retried and then lands; a 4xx is dropped at once.
  h.platform.clear_faults();
  // Cuts a single request: the first pass loses the upload and holds the board, the second
  // delivers it.
  h.platform.fault("/api/desktop/build/board", {.cut = true, .times = 1});
  (void)runner.session->pending_boards.write([&](auto& l) { l.push_back({"o3", board("cut")}); });
  team_sync(runner);
  team_sync(runner);
  EXPECT_EQ(h.platform.board(), R"({"goal":"cut"})");
  h.platform.fault("/api/desktop/build/board", {.status = 400, .body = R"({"error":"bad"})"});
  (void)runner.session->pending_boards.write([&](auto& l) { l.push_back({"o4", board("bad")}); });
  team_sync(runner);
  EXPECT_FALSE(runner.held_board);
  EXPECT_EQ(runner.view.error, "board: HTTP 400: bad");
}

}  // namespace
}  // namespace vornix::team
