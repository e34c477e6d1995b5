/*
 * Checks the JSON text that `view_json` makes of a team view, once for a fresh session and once
 * with nearly everything filled in. The second view is assembled by hand from a build state read
 * with `read_build_state`, the way the records reach it. Both compare the whole text, so the order
 * of members and the writing of empty ones as null are part of what is fixed.
 */
#include "team/team_view.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vornix::team {
namespace {

// Empty members are written, not left out: optional values become `null`, while `orders` is an
// empty array and `sync` an object with the status `idle`.
TEST(TeamViewTest, NewSessionViewHasAllMembersInOrder) {
  EXPECT_EQ(
      view_json(initial_view("act-1")),
      R"({"activityId":"act-1","mode":"connecting","role":null,"holder":null,"me":null,"team":null,"orders":[],)"
      R"("runningOrderId":null,"agentRequestId":null,"sync":{"status":"idle","head":null,"message":null,"at":null,)"
      R"("backupAt":null},"error":null,"board":null,"takeoverPending":null,"ai":null})");
}

TEST(TeamViewTest, FilledViewWritesRecordsAndPlainRunId) {
  auto state = read_build_state(
      R"({"me":{"userId":"u1","email":"never@shown","name":"민지"},"team":{"id":"t1","name":"팀"},"repo":{"path":"/r"},)"
      R"("orders":[{"id":"o1","text":"x","status":"queued"}],"board":null,"ai":{"active":1,"queued":2,)"
      R"("maxConcurrent":3}})");
  ASSERT_TRUE(state) << state.error();
  TeamStateView v = initial_view("a");
  v.mode = "team";
  v.role = "leader";
  v.holder = Holder{"u1", "민지"};
  // Only the id and name are carried over from the state. The email read above has no place in a
  // `Holder`, so `never@shown` must not appear in the text.
  v.me = Holder{state->me.user_id, state->me.name};
  v.team = state->team;
  v.orders = state->orders;
  v.running_order_id = "o1";
  v.agent_request_id = 1073741824u;
  // The fields in order are status, head, message, at and backupAt; the two empty ones are written
  // as `null`.
  v.sync = {"synced", "abc1234", std::nullopt, "2026-03-05T07:08:09.045Z", std::nullopt};
  // The keys are given as `next`, `goal` and come out as `goal`, `next`, since the JSON object
  // sorts them.
  v.board = std::make_shared<const Json>(Json::parse(R"({"next":["b"],"goal":"g"})"));
  // Here the pending takeover is a bare user id, whereas the lease record holds a whole person.
  v.takeover_pending = "u2";
  v.ai = state->ai;
  EXPECT_EQ(
      view_json(v),
      R"({"activityId":"a","mode":"team","role":"leader","holder":{"userId":"u1","name":"민지"},)"
      R"("me":{"userId":"u1","name":"민지"},"team":{"id":"t1","name":"팀"},)"
      R"("orders":[{"id":"o1","authorId":"","authorName":"","text":"x","mode":"","status":"queued","result":null,)"
      R"("commitSha":null,"steps":[],"revertOf":null,"revertSha":null,"runnerDeviceId":null,"cancelRequested":false,)"
      R"("createdAt":"","startedAt":null,"finishedAt":null}],"runningOrderId":"o1","agentRequestId":1073741824,)"
      R"("sync":{"status":"synced","head":"abc1234","message":null,"at":"2026-03-05T07:08:09.045Z","backupAt":null},)"
      R"("error":null,"board":{"goal":"g","next":["b"]},"takeoverPending":"u2",)"
      R"("ai":{"active":1,"queued":2,"maxConcurrent":3}})");
}

}  // namespace
}  // namespace vornix::team
