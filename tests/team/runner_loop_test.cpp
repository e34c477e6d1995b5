// The runner loop on the fake clock: pauses, a failing pass, shutdown with runs still going, and
// the git job wait with its "syncing" and lease renewals.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "order_harness.hpp"
#include "support/wait.hpp"
#include "team/team_commands.hpp"

namespace vornix::team {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::OrderHarness;
using test::TeamPlatform;

// The project and activity are the fake platform's own. The tests look the session up again by
// that activity, so the two have to agree.
StartArgs start_args(const test::TeamHarness& h) {
  return {TeamPlatform::kProject, TeamPlatform::kActivity, h.dir.string(), "sys", std::nullopt};
}

// Calls runner_pause on hand-set states, with no loop running. In team mode a queued order
// shortens the pause from 2 s to 900 ms, but three failed polls give 15 s even with that order
// waiting, while two failed polls still give 2 s. Solo mode gives 15 s despite a queued order.
TEST(RunnerLoopTest, Pauses) {
  test::TeamHarness h;
  auto runner = h.runner();
  Order queued;
  queued.status = "queued";
  struct Case {
    std::string mode;
    std::uint32_t failed_polls;
    bool with_order;
    std::chrono::nanoseconds pause;
  };
  const std::vector<Case> cases = {
      {"team", 0, false, 2s}, {"team", 0, true, 900ms}, {"solo", 0, true, 15s},
      {"team", 2, false, 2s}, {"team", 3, true, 15s},   {"connecting", 0, false, 2s},
  };
  for (const auto& c : cases) {
    runner.view.mode = c.mode;
    runner.failed_polls = c.failed_polls;
    // Set anew for each case because one runner serves them all; a leftover order would change the
    // next expected pause.
    runner.view.orders = c.with_order ? std::vector<Order>{queued} : std::vector<Order>{};
    EXPECT_EQ(runner_pause(runner), c.pause) << c.mode << " " << c.failed_polls << " " << c.with_order;
  }
}

// Breaks the leader's step alone, so the exception comes from inside a pass that has already taken
// the lead.
class ThrowingWork : public TeamWork {
 public:
  void run_leader_orders(TeamRunner&) override { throw std::runtime_error("leader step broke"); }
};

TEST(RunnerLoopTest, AThrowInAPassIsShownAndTheLoopGoesOn) {
  test::TeamHarness h;
  // Swapped before the start so that the session's work is the throwing one.
  h.registry->make_work = [](const app::AppHandle&) { return std::make_shared<ThrowingWork>(); };
  ASSERT_TRUE(start_team_session(h.app, *h.registry, start_args(h)));
  ASSERT_TRUE(h.wait_published(1));
  EXPECT_EQ(json::parse(h.last_published())["error"], "leader step broke");
  // Parked means the loop outlived the exception and sits in its pause. With no orders in team
  // mode that pause is 2 s, so the advance below is just enough for a second pass and its publish.
  ASSERT_TRUE(h.clock.wait_for_parked(1));
  h.clock.advance(2s);
  ASSERT_TRUE(h.wait_published(2));
}

// A stop during a held build run releases the lease, cancels the run once and keeps the session
// registered until the run ends or 20 s have passed. The first case lets the run end, the second
// holds it up to the limit.
TEST(RunnerLoopTest, StopOnALeaderWaitsForItsCancelledRun) {
  for (bool run_ends : {true, false}) {
    OrderHarness h;
    h.agent.hold = true;
    h.platform.add_order(R"({"text":"버튼"})");
    ASSERT_TRUE(start_team_session(h.app, *h.registry, start_args(h)));
    ASSERT_TRUE(test::wait_until([&] { return h.agent.started == 1; }));
    const auto run_id = h.agent.seen().front().run_id;
    ASSERT_TRUE(h.clock.wait_for_parked(1));

    team_stop(*h.registry, TeamPlatform::kActivity);
    // Nothing has let the agent go yet, so the lease is given back while the run is still open.
    ASSERT_TRUE(test::wait_until([&] { return h.platform.journal().back() == "lease released"; }));
    {
      // The cancel is recorded from another thread, so the list is read under its mutex.
      std::lock_guard lock(h.board_mutex);
      EXPECT_EQ(h.cancelled, std::vector<std::uint32_t>{run_id});
    }
    EXPECT_EQ(h.platform.count("POST /api/desktop/build/lease"), 2u) << "one pass, then the release";
    auto session = find_team_session(*h.registry, TeamPlatform::kActivity);
    ASSERT_TRUE(session) << "waiting for the run";
    if (run_ends) {
      // The outcome is queued before the release, since the freed run can ask for it at once.
      h.agent.outcomes.push_back(OrderRunOutcome::halted());
      h.agent.release(run_id);
      ASSERT_TRUE(test::wait_until([&] { return h.git->count("discard") == 1; }));
      EXPECT_EQ(h.git->jobs().back(), "discard 멈춘 요청의 변경: 버튼");
    } else {
      // The runner's 100 ms waits and the run's reporter are parked on the clock.
      ASSERT_TRUE(test::wait_until([&] { return h.clock.parked() == 2; }));
      // The stop did not move the clock, so the wait counts from here: at 19,900 ms the session
      // must still be registered, and the next 100 ms bring it to 20 s.
      h.clock.advance(19'900ms);
      // Both sleepers have to wake and park again first, or the check below could run before the
      // runner has looked at the new time.
      ASSERT_TRUE(test::wait_until([&] { return h.clock.parked() == 2; }));
      EXPECT_TRUE(find_team_session(*h.registry, TeamPlatform::kActivity));
      h.clock.advance(100ms);
    }
    ASSERT_TRUE(test::wait_until([&] { return !find_team_session(*h.registry, TeamPlatform::kActivity); }));
    // Read after the session has left the registry, so this is its final view, with role and run
    // cleared on both paths.
    auto last = json::parse(h.last_published());
    EXPECT_EQ(last["role"], nullptr);
    EXPECT_EQ(last["runningOrderId"], nullptr);
    EXPECT_EQ(last["agentRequestId"], nullptr);
    EXPECT_EQ(h.platform.count("POST /api/desktop/build/orders/finish"), 0u) << "a stopped build run sends nothing";
  }
}

// The other device takes the lead first, which makes this one a follower whose run is a plan for
// its own user's order. Unlike a stopped build run, the plan order is reported as failed with
// "Stopped", and there are no changes to discard.
TEST(RunnerLoopTest, StopOnAFollowerFinishesItsPlanRun) {
  OrderHarness h;
  auto other = h.runner("dev-b", "s2");
  team_sync(other);
  auto id = h.platform.add_order(R"({"authorId":"u1","mode":"plan","text":"계획"})");
  h.agent.hold = true;
  ASSERT_TRUE(start_team_session(h.app, *h.registry, start_args(h)));
  ASSERT_TRUE(test::wait_until([&] { return h.agent.started == 1; }));
  EXPECT_TRUE(h.agent.seen().front().plan);
  ASSERT_TRUE(h.clock.wait_for_parked(1));

  team_stop(*h.registry, TeamPlatform::kActivity);
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(h.board_mutex);
    return h.cancelled.size() == 1;
  }));
  h.agent.outcomes.push_back(OrderRunOutcome::halted());
  h.agent.release(h.agent.seen().front().run_id);
  ASSERT_TRUE(test::wait_until([&] { return !find_team_session(*h.registry, TeamPlatform::kActivity); }));
  EXPECT_EQ(h.platform_order(id)["status"], "failed");
  EXPECT_EQ(h.platform_order(id)["result"], "Stopped");
  EXPECT_EQ(h.git->count("discard"), 0u);
  auto journal = h.platform.journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "lease released"), 0) << "a follower releases nothing";
}

// A device that lost the lead while its build run was going must not bring its working copy in
// step until that run has ended and its changes are discarded.
TEST(RunnerLoopTest, AFollowerWithAStoppedRunDoesNotSync) {
  OrderHarness h;
  h.agent.hold = true;
  h.platform.add_order(R"({"text":"버튼"})");
  ASSERT_TRUE(start_team_session(h.app, *h.registry, start_args(h)));
  ASSERT_TRUE(test::wait_until([&] { return h.agent.started == 1; }));
  ASSERT_TRUE(h.clock.wait_for_parked(2));

  // Another device takes the lead by force; this one stops its run and follows.
  auto other = h.runner("dev-b", "s2");
  // Both flags are needed to move the lease at once: the request asks for the takeover and force
  // skips waiting for the holder.
  other.session->takeover_requested = true;
  other.session->takeover_force = true;
  team_sync(other);
  ASSERT_TRUE(other.is_leader);
  auto session = find_team_session(*h.registry, TeamPlatform::kActivity);
  // The clock is not moved from here on, so the answer has to come without the runner's pause
  // running out.
  auto waiter = request_deploy_sync(*session);
  auto answer = waiter->receive(test::kHangGuard);
  // Two layers: the outer one says that an answer arrived within the guard time, the inner one
  // whether the sync worked. Here an answer arrives and it is a refusal.
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "AI가 팀 요청을 처리하고 있어요. 끝난 뒤에 배포해 주세요.");
  EXPECT_EQ(h.git->count("follower"), 0u);

  // Once the stopped run has ended and its changes are put aside, the follower syncs.
  h.agent.outcomes.push_back(OrderRunOutcome::halted());
  h.agent.release(h.agent.seen().front().run_id);
  ASSERT_TRUE(test::wait_until([&] { return h.git->count("follower") == 1; }));
  EXPECT_EQ(h.git->count("discard"), 1u);
}

// Waits on one held job as leader and as follower. Both show "syncing" after 700 ms, but the
// leader alone renews its lease while waiting.
TEST(GitJobWaitTest, SyncingAfterAMomentAndRenewalsWhileALeaderWaits) {
  for (bool leader : {true, false}) {
    OrderHarness h;
    auto runner = h.order_runner();
    if (leader) team_sync(runner);
    ASSERT_EQ(runner.is_leader, leader);
    std::vector<std::string> seen;
    std::mutex mutex;
    // Called on the waiting thread while the test thread reads the list, hence the mutex.
    runner.publish = [&](const TeamRunner& r) {
      std::lock_guard lock(mutex);
      seen.push_back(r.view.sync.status);
    };
    auto published = [&] {
      std::lock_guard lock(mutex);
      return seen.size();
    };
    const auto leases = [&] { return h.platform.count("POST /api/desktop/build/lease"); };
    // Becoming leader already cost a lease request, so renewals are counted from this base.
    const auto base = leases();
    h.git->hold = "commit";
    auto job = start_git_job([&] { return h.git->finish_order({}, "m"); });
    // The wait blocks until the job ends, so it gets its own thread and the test thread is free to
    // move the clock.
    auto waited = std::async(std::launch::async, [&] { return await_git_job(runner, *job); });

    ASSERT_TRUE(h.clock.wait_for_parked(1));
    h.clock.advance(699ms);
    ASSERT_TRUE(h.clock.wait_for_parked(1));
    EXPECT_EQ(published(), 0u);
    h.clock.advance(1ms);
    ASSERT_TRUE(test::wait_until([&] { return published() == 1 && h.clock.parked() == 1; }));
    EXPECT_EQ(seen.front(), "syncing");
    // Renewals at 5.7 s and 10.7 s of a 12 s job.
    for (int renewal = 1; renewal <= 2; ++renewal) {
      // The first round goes from 700 ms to 5,699 ms, where no renewal may show yet, and the last
      // millisecond brings it. The second round does the same at 10,700 ms.
      h.clock.advance(4999ms);
      ASSERT_TRUE(h.clock.wait_for_parked(1));
      EXPECT_EQ(leases(), base + (leader ? renewal - 1 : 0));
      h.clock.advance(1ms);
      ASSERT_TRUE(test::wait_until([&] { return leases() == base + (leader ? renewal : 0) && h.clock.parked() == 1; }));
    }
    h.clock.advance(1300ms);
    gitsync::SaveOutcome result;
    result.head = std::string(40, 'd');
    // The result must be set before the job is released, or the job could end without it.
    h.git->set("commit", result);
    h.git->release();
    auto outcome = waited.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->head, result.head);
    if (!leader) { EXPECT_EQ(leases(), base); }
  }
}

// An exception inside the job comes back as an ordinary error with a fixed prefix before its text,
// instead of escaping through the wait.
TEST(GitJobWaitTest, AJobThatThrowsFailsWithItsText) {
  OrderHarness h;
  auto runner = h.order_runner();
  h.git->throw_in = "discard";
  auto job = start_git_job([&] { return h.git->discard({}, "m"); });
  auto outcome = await_git_job(runner, *job);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the git job ended abnormally: disk on fire");
}

}  // namespace
}  // namespace vornix::team
