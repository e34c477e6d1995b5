// The deploy's link to the team sessions: it finds the activity's session, asks its runner for a
// sync and hands over the runner's answer, and reads the session's mode and role.
#include "wiring/deploy_team_link.hpp"

#include <gtest/gtest.h>

#include "support/recording_shell.hpp"
#include "support/wait.hpp"
#include "team/team_registry.hpp"

namespace vornix::wiring {
namespace {

using namespace std::chrono_literals;

TEST(DeployTeamLink, ReachesTheActivitysSession) {
  test::TestApp app;
  auto registry = std::make_shared<team::TeamRegistry>();
  app.states->manage(registry);
  auto session = team::new_team_session("a1", "/tmp/a1", "");
  (void)registry->sessions.write([&](auto& map) { map["a1"] = session; });
  (void)session->snapshot.write([](team::TeamStateView& v) {
    v.mode = "team";
    v.role = "follower";
  });
  auto link = deploy_team_link();

  EXPECT_FALSE(link.request_sync(app.handle(), "other"));
  EXPECT_FALSE(link.mode_role(app.handle(), "other"));
  auto view = link.mode_role(app.handle(), "a1");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->mode, "team");
  EXPECT_EQ(view->role, "follower");

  auto receiver = link.request_sync(app.handle(), "a1");
  ASSERT_TRUE(receiver);
  EXPECT_FALSE((*receiver)(10ms)) << "no answer yet";
  auto waiters = session->sync_waiters.write([](auto& list) { return std::exchange(list, {}); });
  ASSERT_TRUE(waiters);
  ASSERT_EQ(waiters->size(), 1u);
  waiters->front()->send(std::optional<std::string>("c0ffee"));
  auto answer = (*receiver)(test::kHangGuard);
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, "c0ffee");
}

}  // namespace
}  // namespace vornix::wiring
