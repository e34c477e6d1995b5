/*
 * Feeds replies, failures and clock steps to a runner value and reads the outcome from its
 * lease_until, is_leader, view and failed_polls. A leader's reply sets a deadline on the harness
 * clock, and later failures are judged against it, so a test must first gain the lead before it
 * can lose it. Losing the lead also stops the order being run, which is checked through the work
 * double. The last test leaves the deadline aside and sends claims through the runner's client.
 */
#include "team/team_lease.hpp"

#include <gtest/gtest.h>

#include "team_harness.hpp"

namespace vornix::team {
namespace {

using namespace std::chrono_literals;
using test::TeamHarness;
using test::TeamPlatform;

LeaseReply leader_reply(std::uint64_t ttl) {
  LeaseReply reply;
  reply.leader = true;
  reply.ttl_seconds = ttl;
  return reply;
}

TEST(LeaseTest, LeaderReplySetsTheRenewDeadline) {
  TeamHarness h;
  auto runner = h.runner();
  struct Case {
    std::uint64_t ttl;
    std::chrono::nanoseconds ahead;
  };
  // The deadline is four fifths of the ttl, and a ttl of 0 counts as 1. The odd nanoseconds match
  // 0.8 in single precision, which is about 0.8000000119: one second gives 800'000'011 ns and
  // thirty give 24'000'000'357 ns, fractions cut off.
  for (const auto& c : std::vector<Case>{{0, 800'000'011ns}, {1, 800'000'011ns}, {30, 24'000'000'357ns}}) {
    apply_lease_reply(runner, leader_reply(c.ttl));
    ASSERT_TRUE(runner.lease_until);
    EXPECT_EQ(*runner.lease_until - h.clock.steady_now(), c.ahead) << c.ttl;
    EXPECT_EQ(runner.view.role, "leader");
    EXPECT_TRUE(runner.is_leader);
  }
  // A ttl too large for the clock must end at the latest time point; a wrapped sum could land in
  // the past and drop the lead at once.
  apply_lease_reply(runner, leader_reply(UINT64_MAX));
  EXPECT_EQ(*runner.lease_until, std::chrono::steady_clock::time_point::max());

  // A reply with a pending takeover updates the holder, not the view's takeoverPending.
  LeaseReply other;
  other.lease = Lease{{"u2", "준호"}, TakeoverPending{"u1"}};
  runner.view.takeover_pending = "from-state";
  // Losing the lead can only be seen to stop a run if one is in leader_run, so the slot is filled
  // by hand before the follower's reply.
  runner.leader_run = RunSlot{*read_order(R"({"id":"o1","text":"글자 바꾸기","status":"running"})"), 1073741825, false};
  apply_lease_reply(runner, other);
  EXPECT_EQ(runner.view.holder, (Holder{"u2", "준호"}));
  EXPECT_EQ(runner.view.takeover_pending, "from-state");
  EXPECT_EQ(runner.view.role, "follower");
  EXPECT_FALSE(runner.is_leader);
  EXPECT_FALSE(runner.leader_run);
  // The run moves from leader_run to stopped_runs, keeping its id and taking the order's text as
  // title, and its id is cancelled exactly once.
  ASSERT_EQ(runner.stopped_runs.size(), 1u);
  EXPECT_EQ(runner.stopped_runs[0].run_id, 1073741825u);
  EXPECT_EQ(runner.stopped_runs[0].title, "글자 바꾸기");
  EXPECT_EQ(h.work->cancelled, std::vector<std::uint32_t>{1073741825u});
}

TEST(LeaseTest, FailedRenewKeepsLeadingUntilTheDeadline) {
  TeamHarness h;
  auto runner = h.runner();
  renew_lease(runner);  // nobody held it: this device leads, ttl 30
  ASSERT_TRUE(runner.is_leader);
  EXPECT_EQ(h.platform.holder_device(), "dev-a");
  // The fault stays in place for the three renewals that follow, so nothing extends the deadline
  // set by the first reply.
  h.platform.fault("/api/desktop/build/lease", {.status = 500, .body = "{}"});
  h.clock.advance(10s);
  renew_lease(runner);
  EXPECT_TRUE(runner.is_leader);
  EXPECT_FALSE(runner.view.error);
  h.clock.advance(14s);  // 24 s after the reply: still in time
  renew_lease(runner);
  EXPECT_TRUE(runner.is_leader);
  // Now 25 s have passed and the deadline lay at 24 s and 357 ns, so the same failure ends the
  // leadership. The view still shows no error, as a failed renewal is not reported there.
  h.clock.advance(1s);
  renew_lease(runner);
  EXPECT_FALSE(runner.is_leader);
  EXPECT_EQ(runner.view.role, "follower");
  EXPECT_FALSE(runner.view.error);
}

TEST(LeaseTest, FailureNoticesGoSoloOrCount) {
  struct Case {
    TeamRequestError error;
    bool team_known;
    int failures_before;
    std::string mode;
    std::optional<std::string> role;
    std::string text;
  };
  const auto http = TeamRequestError::http;
  // A 401, 403 or 404 goes solo at once. Other failures are counted: with a known team the first
  // two show their plain text, and the third (2 before, now 3) adds the retry wording but stays in
  // team mode. Without a known team that third failure goes solo.
  const std::vector<Case> cases = {
      {http(401, "x"), true, 1, "solo", std::nullopt, "홈 탭에서 로그인하면 팀과 함께 작업할 수 있어요"},
      {http(403, ""), true, 0, "solo", std::nullopt, "이 프로젝트에서 속한 팀이 없어요"},
      {http(404, ""), false, 0, "solo", std::nullopt, "팀 작업 공간이 없는 활동이에요"},
      {http(500, "boom"), true, 0, "team", "leader", "HTTP 500: boom"},
      {TeamRequestError::other("connect failed"), true, 1, "team", "leader", "connect failed"},
      {http(502, ""), true, 2, "team", "leader", "서버에 연결하지 못했어요. 다시 시도하고 있어요: HTTP 502"},
      {http(502, ""), false, 2, "solo", std::nullopt, "서버에 연결하지 못했어요: HTTP 502"},
  };
  for (const auto& c : cases) {
    TeamHarness h;
    auto runner = h.runner();
    runner.view.mode = "team";
    if (c.team_known) runner.view.team = TeamInfo{"t", "팀"};
    // Leading first makes the role column meaningful. The clock does not move afterwards, so the
    // deadline cannot be what ends the role in these cases.
    apply_lease_reply(runner, leader_reply(30));
    runner.failed_polls = static_cast<std::uint32_t>(c.failures_before);
    team_status_notice(runner, c.error);
    EXPECT_EQ(runner.view.mode, c.mode) << c.text;
    EXPECT_EQ(runner.view.role, c.role) << c.text;
    EXPECT_EQ(runner.view.error, c.text);
    const bool refusal = c.error.kind == TeamRequestError::Kind::status &&
                         (c.error.status == 401 || c.error.status == 403 || c.error.status == 404);
    // Refusals leave the count alone: the 401 case starts and ends at 1, while a 502 after 2
    // failures ends at 3.
    EXPECT_EQ(runner.failed_polls, static_cast<std::uint32_t>(c.failures_before + (refusal ? 0 : 1))) << c.text;
  }

  // A counted failure past the deadline ends the leadership.
  TeamHarness h;
  auto runner = h.runner();
  runner.view.team = TeamInfo{"t", ""};
  apply_lease_reply(runner, leader_reply(0));
  // A ttl of 0 leaves 800'000'011 ns, so 801 ms is just past the deadline.
  h.clock.advance(801ms);
  team_status_notice(runner, TeamRequestError::other("down"));
  EXPECT_EQ(runner.view.role, "follower");
}

TEST(LeaseTest, ClaimsReadTheClaimedOrder) {
  TeamHarness h;
  auto runner = h.runner();
  auto body = claim_body(runner.ids);
  EXPECT_EQ(body, R"({"activityId":"act-1","deviceId":"dev-a","projectId":"proj-1"})");
  // Nothing in this test has taken the lease, so the ordinary claim is refused with 409. The plan
  // claims below succeed without it.
  auto refused = claim_order(*runner.client, kClaimPath, body);
  ASSERT_FALSE(refused);
  EXPECT_EQ(team_http_error_text(refused.error()), "HTTP 409: not the leader");
  auto none = claim_order(*runner.client, kClaimPlanPath, body);
  ASSERT_TRUE(none);
  // Finding nothing to claim is a success with an empty order, which callers must tell apart from
  // an error.
  EXPECT_FALSE(none->order);
  h.platform.add_order(R"({"authorId":"u1","mode":"plan","text":"계획"})");
  auto plan = claim_order(*runner.client, kClaimPlanPath, body);
  ASSERT_TRUE(plan && plan->order);
  EXPECT_EQ(plan->order->status, "running");
  EXPECT_EQ(plan->order->runner_device_id, "dev-a");
}

}  // namespace
}  // namespace vornix::team
