// Two devices of two students on one activity, each with its own runner, against the platform
// stand-in with a 2 s lease: the follower's order runs on the leader, the lease moves when the
// leader loses the platform, and nobody but the lease holder claims, finishes or saves.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "order_harness.hpp"
#include "support/wait.hpp"

namespace vornix::team {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Every claim and finish of the journal comes from the user holding the lease at that moment.
void expect_only_holders_act(const std::vector<std::string>& journal) {
  std::optional<std::string> holder;
  for (const auto& line : journal) {
    if (line.starts_with("lease u")) holder = line.substr(6, line.find('/') - 6);
    else if (line == "lease released" || line == "lease expired") holder.reset();
    else if (line.find("/orders/claim ") != std::string::npos || line.find("/orders/finish ") != std::string::npos) {
      EXPECT_EQ(std::optional<std::string>(line.substr(line.rfind(' ') + 1)), holder) << line;
    }
  }
}

TEST(TwoRunnersTest, OrdersRunOnTheLeaderAndTheLeaseMovesWhenItIsLost) {
  test::OrderHarness h;
  h.platform.set_lease_ttl(2);
  h.platform.set_repo("/git/proj-1/act-1.git", std::nullopt);
  auto git_b = std::make_shared<test::GitDouble>();
  auto work_b =
      std::make_shared<OrderWork>(git_b, h.agent.runner(), [](TeamRunner&, const Order&, const std::string&) {});
  work_b->use_agent([](std::uint32_t) {}, [](const std::string&) { return false; });
  auto a = h.order_runner("dev-a", "s1");
  auto b = h.runner("dev-b", "s2");
  b.work = work_b;

  team_sync(a);
  team_sync(b);
  ASSERT_EQ(a.view.role, "leader");
  ASSERT_EQ(b.view.role, "follower");
  EXPECT_EQ(git_b->count("follower"), 1u);

  // The follower's student sends an order; the leader runs it and finishes it.
  auto id = h.platform.add_order(R"({"authorId":"u2","authorName":"준호","text":"버튼을 파랗게"})");
  team_sync(b);
  EXPECT_EQ(h.platform_order(id)["status"], "queued");
  team_sync(a);
  ASSERT_TRUE(
      test::wait_until([&] { return a.session->finished_runs.read([](const auto& l) { return !l.empty(); }); }));
  team_sync(a);
  auto done = h.platform_order(id);
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(done["runnerDeviceId"], "dev-a");
  EXPECT_EQ(h.git->count("commit"), 1u);
  EXPECT_EQ(h.agent.seen().at(0).order.author_name, "준호");
  EXPECT_EQ(git_b->count("save") + git_b->count("commit"), 0u);

  // The leader loses the platform: it steps down at its renew deadline (0.8 × 2 s), and the other
  // device leads once the platform's lease has run out.
  h.platform.fault("/api/desktop/build/state", {.status = 502, .body = "{}"}, "u1");
  h.platform.fault("/api/desktop/build/lease", {.status = 502, .body = "{}"}, "u1");
  const auto saves_a = h.git->count("save");
  h.clock.advance(1500ms);
  team_sync(a);
  EXPECT_TRUE(a.is_leader) << "still within its deadline";
  team_sync(b);
  EXPECT_FALSE(b.is_leader);
  h.clock.advance(200ms);
  team_sync(a);
  EXPECT_FALSE(a.is_leader);
  EXPECT_EQ(a.view.role, "follower");
  team_sync(b);
  EXPECT_FALSE(b.is_leader) << "the platform's lease still runs";
  h.clock.advance(400ms);
  team_sync(b);
  EXPECT_TRUE(b.is_leader);
  EXPECT_EQ(git_b->jobs().back(), "save full never");
  team_sync(a);
  EXPECT_EQ(h.git->count("save"), saves_a) << "no save after stepping down";

  // An order now runs on the new leader.
  auto second = h.platform.add_order(R"({"authorId":"u1","authorName":"민지","text":"둘째"})");
  team_sync(b);
  ASSERT_TRUE(
      test::wait_until([&] { return b.session->finished_runs.read([](const auto& l) { return !l.empty(); }); }));
  team_sync(b);
  EXPECT_EQ(h.platform_order(second)["runnerDeviceId"], "dev-b");
  EXPECT_EQ(h.platform_order(second)["status"], "done");
  EXPECT_EQ(git_b->count("commit"), 1u);

  // team_stop on the leader: one release, and the other leads at its next pass.
  h.platform.clear_faults();
  b.session->stop_requested = true;
  team_runner(b, nullptr);
  auto journal = h.platform.journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "lease released"), 1);
  EXPECT_EQ(b.view.role, std::nullopt);
  team_sync(a);
  EXPECT_TRUE(a.is_leader);
  expect_only_holders_act(h.platform.journal());
}

}  // namespace
}  // namespace vornix::team
