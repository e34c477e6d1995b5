/*
 * Calls the team commands by name through a dispatcher, with the platform double answering, and
 * compares the caller's answer, the request that was sent and the effect on a local session. That
 * session is put into the registry by hand, so its order list can hold what a test needs, even
 * duplicates. Its wake flag is cleared by take(), so each check has to come right after the
 * command it belongs to.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command/call.hpp"
#include "team/team_commands.hpp"
#include "team_harness.hpp"

namespace vornix::team {
namespace {

using nlohmann::json;
using test::TeamHarness;
using test::TeamPlatform;

struct Commands {
  explicit Commands(TeamHarness& h) : dispatcher(h.app) { provide_team_commands(dispatcher); }
  // Runs one command and flattens two layers of result: a command the dispatcher did not take
  // becomes the error "not dispatched", otherwise the command's own value or error is passed on.
  Result<std::string> operator()(const std::string& name, json args) {
    args["projectId"] = TeamPlatform::kProject;
    // The project id is overwritten on each call, but an activity id given by the test is kept,
    // which lets one case name an activity the platform does not have.
    if (!args.contains("activityId")) args["activityId"] = TeamPlatform::kActivity;
    auto answer = test::call(dispatcher, name, args.dump());
    if (!answer) return fail("not dispatched");
    return *answer;
  }
  command::Dispatcher dispatcher;
};

// A session whose published view holds the given orders, without a runner.
std::shared_ptr<TeamSession> session_with(TeamHarness& h, const std::vector<std::string>& orders) {
  auto session = new_team_session(TeamPlatform::kActivity, h.dir, "sys");
  (void)session->snapshot.write([&](TeamStateView& v) {
    // Each id is appended as its own queued order without a check for repeats; the cancel test
    // relies on that.
    for (const auto& id : orders)
      v.orders.push_back(*read_order(R"({"id":")" + id + R"(","text":"t","status":"queued"})"));
  });
  (void)h.registry->sessions.write([&](auto& m) { m[TeamPlatform::kActivity] = session; });
  return session;
}

// Reduces the list to ids, with "!" after those whose cancel was requested, so one comparison
// covers sequence, duplicates and flags.
std::vector<std::string> ids_and_flags(const TeamSession& s) {
  std::vector<std::string> out;
  for (const auto& o : snapshot_team_session(s).orders) out.push_back(o.id + (o.cancel_requested ? "!" : ""));
  return out;
}

TEST(OrderCommandsTest, NewOrderTrimsTextAndMapsTheMode) {
  TeamHarness h;
  Commands call(h);
  EXPECT_EQ(call("team_order", {{"text", " \t\n "}, {"mode", "plan"}}).error(), "빈 메시지예요");
  // Text that is blank after trimming is refused locally, before a request goes out.
  EXPECT_EQ(h.platform.server().request_count(), 0u);

  // Only the exact words "plan" and "off" are kept. Different case, an empty string and null fall
  // back to "build", so "Plan" is sent as "build".
  const std::vector<std::pair<json, std::string>> modes = {
      {"plan", "plan"}, {"off", "off"}, {"Plan", "build"}, {"", "build"}, {"build", "build"}, {nullptr, "build"}};
  for (const auto& [mode, sent] : modes) {
    auto answer = call("team_order", {{"text", "  줄 하나\n줄 둘 "}, {"mode", mode}});
    ASSERT_TRUE(answer) << answer.error();
    auto body = json::parse(h.platform.server().requests().back().body);
    // Only the outer spaces are trimmed. The line break inside the text survives and appears in
    // the body as a JSON escape.
    EXPECT_EQ(h.platform.server().requests().back().body,
              R"({"activityId":"act-1","mode":")" + sent + R"(","projectId":"proj-1","text":"줄 하나\n줄 둘"})");
    auto order = read_order(*answer);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->mode, sent);
    // An order with mode "off" comes back already done, while the others wait in the queue.
    EXPECT_EQ(order->status, sent == "off" ? "done" : "queued");
  }
  // Without mode at all.
  ASSERT_TRUE(call("team_order", {{"text", "x"}}));
  EXPECT_NE(h.platform.server().requests().back().body.find(R"("mode":"build")"), std::string::npos);
}

TEST(OrderCommandsTest, CancelWithdrawAndRevertChangeTheLocalListAndWake) {
  TeamHarness h;
  Commands call(h);
  auto queued = h.platform.add_order(R"({"text":"대기"})");
  auto running =
      h.platform.add_order(R"({"text":"실행 중","status":"running","runnerDeviceId":"dev-b","commitSha":"abc"})");
  // Both ids appear twice to show that a command changes every matching entry and not just the
  // first.
  auto session = session_with(h, {running, queued, running, queued});

  auto cancelled = call("team_cancel", {{"orderId", running}});
  ASSERT_TRUE(cancelled);
  // The answer tells whether the order was deleted. A running one is not, so "false" leads to both
  // its entries being flagged and kept.
  EXPECT_EQ(*cancelled, "false");
  EXPECT_EQ(h.platform.server().requests().back().body,
            R"({"activityId":"act-1","deviceId":"dev-a","orderId":")" + running + R"(","projectId":"proj-1"})");
  EXPECT_EQ(ids_and_flags(*session), (std::vector<std::string>{running + "!", queued, running, queued}));
  EXPECT_TRUE(session->wake.take());

  // A queued order is deleted at once, so "true" removes both its entries and the list shrinks
  // from four to two.
  EXPECT_EQ(*call("team_cancel", {{"orderId", queued}}), "true");
  EXPECT_EQ(ids_and_flags(*session), (std::vector<std::string>{running + "!", running}));
  EXPECT_TRUE(session->wake.take());

  // Withdrawing an unknown id still counts as success: the answer is null, the list stays as it
  // was and the session is woken.
  EXPECT_EQ(*call("team_withdraw", {{"orderId", "not-there"}}), "null");
  EXPECT_EQ(ids_and_flags(*session), (std::vector<std::string>{running + "!", running}));
  EXPECT_TRUE(session->wake.take());

  auto revert = call("team_revert", {{"orderId", running}});
  ASSERT_TRUE(revert) << revert.error();
  EXPECT_EQ(h.platform.server().requests().back().body,
            R"({"activityId":"act-1","projectId":"proj-1","revertOf":")" + running + R"("})");
  auto order = read_order(*revert);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->revert_of, running);
  // The revert request names only the order; the commit to undo, "abc", comes back in the
  // platform's reply.
  EXPECT_EQ(order->revert_sha, "abc");
  EXPECT_TRUE(session->wake.take());

  // A failed command changes nothing and wakes nobody.
  EXPECT_EQ(call("team_withdraw", {{"orderId", running}}).error(), "HTTP 409: not yours to withdraw");
  EXPECT_EQ(ids_and_flags(*session), (std::vector<std::string>{running + "!", running}));
  EXPECT_FALSE(session->wake.take());

  // Without a session the command still works.
  EXPECT_TRUE(call("team_order", {{"activityId", "other"}, {"text", "x"}}).error().starts_with("HTTP 404"));
}

TEST(OrderCommandsTest, RepliesThatDoNotFit) {
  TeamHarness h;
  Commands call(h);
  struct Case {
    std::string command, path;
    TeamPlatform::Fault fault;
    std::string text;
  };
  // Columns count from 1 in the reply body. In the cancel case 17 is the closing quote of "true",
  // in the order case 35 is the second opening brace, and in the steps case 10 is the brace where
  // a list should start. The 429 case shows the message inside the error object replacing the raw
  // body.
  const std::vector<Case> cases = {
      {"team_withdraw", "/api/desktop/build/orders/withdraw", {.status = 204},
       "HTTP 204: unexpected reply: EOF while parsing a value at line 1 column 0"},
      {"team_withdraw", "/api/desktop/build/orders/withdraw", {.junk = true},
       "HTTP 200: unexpected reply: expected value at line 1 column 1"},
      {"team_cancel", "/api/desktop/build/orders/cancel", {.status = 200, .body = R"({"deleted":"true"})"},
       "HTTP 200: unexpected reply: invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {"team_order", "/api/desktop/build/orders", {.status = 200, .body = R"({"id":"o","text":"t","status":"q"}{})"},
       "HTTP 200: unexpected reply: trailing characters at line 1 column 35"},
      {"team_revert", "/api/desktop/build/orders", {.status = 429, .body = R"({"error":{"message":"잠시 후에"}})"},
       "HTTP 429: 잠시 후에"},
      {"team_order_steps", "/api/desktop/build/orders/steps", {.status = 200, .body = R"({"steps":{}})"},
       "HTTP 200: unexpected reply: invalid type: map, expected a sequence at line 1 column 10"},
  };
  auto session = session_with(h, {"o1"});
  for (const auto& c : cases) {
    // Two of the commands post to the same path, so a fault left from one case could answer the
    // next.
    h.platform.clear_faults();
    h.platform.fault(c.path, c.fault);
    auto answer = call(c.command, {{"orderId", "o1"}, {"text", "x"}});
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), c.text);
  }
  // Checked once after the whole loop: one edit or wake by any of the failed replies would show
  // here.
  EXPECT_EQ(ids_and_flags(*session), std::vector<std::string>{"o1"});
  EXPECT_FALSE(session->wake.take());
}

TEST(OrderCommandsTest, StepsComeBackAsTheyAreWithoutWakingAnyone) {
  TeamHarness h;
  Commands call(h);
  auto id = h.platform.add_order(R"({"text":"x","steps":[3,"s",{"b":1,"a":{"z":null}}]})");
  auto plain = h.platform.add_order(R"({"text":"y"})");
  auto session = session_with(h, {id});
  // Elements of mixed kinds come back in their own sequence. Only object keys change place,
  // "b","a" becoming "a","b", because the JSON type sorts them.
  EXPECT_EQ(*call("team_order_steps", {{"orderId", id}}), R"([3,"s",{"a":{"z":null},"b":1}])");
  EXPECT_EQ(*call("team_order_steps", {{"orderId", plain}}), "[]");
  EXPECT_EQ(h.platform.server().requests().back().target,
            "/api/desktop/build/orders/steps?projectId=proj-1&activityId=act-1&orderId=" + plain);
  h.platform.fault("/api/desktop/build/orders/steps", {.status = 200, .body = R"({"steps":null})"});
  // Null steps read as an empty list, just like an order without steps, whereas an object in that
  // place is an error.
  EXPECT_EQ(*call("team_order_steps", {{"orderId", id}}), "[]");
  EXPECT_FALSE(session->wake.take());
}

}  // namespace
}  // namespace vornix::team
