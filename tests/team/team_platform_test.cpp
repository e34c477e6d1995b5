// The stand-in platform itself: the tests above rely on it behaving like the platform.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "team_harness.hpp"

namespace vornix::team {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::TeamHarness;
using test::TeamPlatform;

// One signed-in caller of the platform's API.
struct As {
  std::shared_ptr<TeamClient> client;
  TeamResult<json> post(const std::string& path, json body) {
    // A body written as {} arrives as JSON null, and indexing it turns it into an object. The
    // project is always set, but the activity only when the caller gave none, so a test can name a
    // wrong one.
    body["projectId"] = TeamPlatform::kProject;
    if (!body.contains("activityId")) body["activityId"] = TeamPlatform::kActivity;
    auto reply = send_team_json(*client, {path, {}, body.dump()});
    if (!reply) return std::unexpected(reply.error());
    return json::parse(*reply);
  }
};

// Takes the whole Cookie header text, not just a sid, so a test can add other cookies. The refresh
// is needed before the first request, since the client does not read its source when sending.
As as(TeamHarness& h, const std::string& cookie) {
  auto client = make_team_client(h.platform.origin(), [cookie] { return std::optional<std::string>(cookie); });
  refresh_team_cookies(**client);
  return {*client};
}

// A success becomes "(ok)", so a call that should have failed shows up as a readable mismatch.
std::string error_text(const TeamResult<json>& r) { return r ? std::string("(ok)") : team_http_error_text(r.error()); }

TEST(TeamPlatformTest, UsersBySidCookie) {
  TeamHarness h;
  // A sid nobody owns is 401, while a known user outside the team is 403. The last row also shows
  // that sid is found behind another cookie.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "HTTP 401: login required"},
      {"sid=nobody", "HTTP 401: login required"},
      {"a=1; sid=s3", "HTTP 403: not in this team"},
  };
  for (const auto& [cookie, text] : cases)
    EXPECT_EQ(error_text(as(h, cookie).post("/api/desktop/build/board", {})), text);
  EXPECT_EQ(error_text(as(h, "sid=s1").post("/api/desktop/build/board", {{"activityId", "nope"}})),
            "HTTP 404: no such activity");

  // A browser without sid (it asks for HTML) is signed in on any home page, as the same user
  // until a request carries that user's sid, then as the next; a probe of the page signs nobody
  // in; a user can be signed in again.
  net::HttpClient http;
  std::vector<std::string> set;
  auto load = [&](const char* path, bool browser) {
    net::HttpRequest request{.url = h.platform.origin() + path};
    if (browser) request.headers = {{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}};
    // A reply without Set-Cookie is stored as an empty string, which keeps the list in step with
    // the loads.
    set.push_back(std::string(http.send(request).header("Set-Cookie").value_or("")));
  };
  load("/desktop/explorer", false);
  load("/desktop/explorer", true);
  load("/desktop/explorer/project/proj-1", true);
  (void)as(h, "sid=s1").post("/api/desktop/build/board", {});
  load("/desktop/explorer", true);
  h.platform.sign_in_next("s1");
  load("/desktop/explorer", true);
  const std::string s1 = "sid=s1; Path=/; Max-Age=86400", s2 = "sid=s2; Path=/; Max-Age=86400";
  // In order: the probe gets nothing, two browser loads both get s1, the load after s1's request
  // gets s2, and sign_in_next brings s1 back.
  EXPECT_EQ(set, (std::vector<std::string>{"", s1, s1, s2, s1}));
}

// Walks one lease through its states: taken, asked for, forced over, released, taken again and
// expired.
TEST(TeamPlatformTest, LeaseTakeoverReleaseAndExpiry) {
  TeamHarness h;
  h.platform.set_lease_ttl(5);
  auto a = as(h, "sid=s1"), b = as(h, "sid=s2");
  auto lease = [](As& who, const char* device, bool takeover, bool force, bool release = false) {
    return who.post("/api/desktop/build/lease",
                    {{"deviceId", device}, {"takeover", takeover}, {"force", force}, {"release", release}});
  };
  EXPECT_EQ((*lease(a, "dev-a", false, false))["leader"], true);
  EXPECT_EQ((*lease(a, "dev-a", false, false))["ttlSeconds"], 5);
  auto running = h.platform.add_order(R"({"status":"running","runnerDeviceId":"dev-a"})");
  // While dev-a runs an order, a takeover without force only leaves a pending wish, and the holder
  // stays leader.
  auto pending = lease(b, "dev-b", true, false);
  EXPECT_EQ((*pending)["leader"], false);
  EXPECT_EQ((*pending)["lease"]["takeoverPending"]["userId"], "u2");
  EXPECT_EQ((*lease(b, "dev-b", true, true))["leader"], true);
  // A forced takeover puts the running order back in the queue, where the new leader can claim it.
  EXPECT_EQ(json::parse(h.platform.orders())[0]["status"], "queued") << running;
  // Without takeover, a request while another device holds the lease just reports that the caller
  // is not leader.
  EXPECT_EQ((*lease(a, "dev-a", false, false))["leader"], false);
  EXPECT_EQ((*lease(b, "dev-b", false, false, true))["leader"], false);
  EXPECT_EQ(h.platform.holder_device(), std::nullopt);
  // Once the lease is free a plain request is enough to get it.
  EXPECT_EQ((*lease(a, "dev-a", false, false))["leader"], true);
  // Six seconds on the fake clock exceed the five of the lease, with no real waiting.
  h.clock.advance(6s);
  EXPECT_EQ(h.platform.holder_device(), std::nullopt);
  auto journal = h.platform.journal();
  std::vector<std::string> changes;
  for (const auto& line : journal)
    if (line.starts_with("lease")) changes.push_back(line);
  // Only changes of holder are journalled. The renewal, the pending takeover and the refused
  // request leave no lease line.
  EXPECT_EQ(changes, (std::vector<std::string>{"lease u1/dev-a", "lease u2/dev-b", "lease released", "lease u1/dev-a",
                                               "lease expired"}));
}

TEST(TeamPlatformTest, OrdersClaimsProgressAndFinish) {
  TeamHarness h;
  auto a = as(h, "sid=s1"), b = as(h, "sid=s2");
  // An order with mode off is done as soon as it is posted, so it never waits for a leader. The
  // claim further down therefore gets the build order.
  EXPECT_EQ((*a.post("/api/desktop/build/orders", {{"mode", "off"}, {"text", "말만"}}))["status"], "done");
  auto id = (*b.post("/api/desktop/build/orders", {{"mode", "build"}, {"text", "일"}}))["id"].get<std::string>();
  // Claiming needs the lease, and nobody holds it yet.
  EXPECT_EQ(error_text(a.post("/api/desktop/build/orders/claim", {{"deviceId", "dev-a"}})), "HTTP 409: not the leader");
  ASSERT_TRUE(a.post("/api/desktop/build/lease", {{"deviceId", "dev-a"}}));
  EXPECT_EQ((*a.post("/api/desktop/build/orders/claim", {{"deviceId", "dev-a"}}))["order"]["id"], id);
  // Progress is accepted from the device running the order, not from another member of the team.
  EXPECT_EQ(error_text(b.post("/api/desktop/build/orders/progress", {{"deviceId", "dev-b"}, {"orderId", id}})),
            "HTTP 409: not the runner");
  ASSERT_TRUE(a.post("/api/desktop/build/orders/progress", {{"deviceId", "dev-a"}, {"orderId", id}, {"steps", {1}}}));
  json finish = {{"deviceId", "dev-a"}, {"orderId", id}, {"status", "done"}, {"result", "끝"}};
  auto first = a.post("/api/desktop/build/orders/finish", finish);
  ASSERT_TRUE(first);
  // The finish sends no steps of its own, so the ones reported as progress must still be on the
  // order.
  EXPECT_EQ((*first)["steps"], json({1}));
  // Repeating the same finish returns the same order, so a runner that lost the reply can send it
  // again. A different status for a finished order is a conflict.
  EXPECT_EQ(*a.post("/api/desktop/build/orders/finish", finish), *first);
  finish["status"] = "failed";
  EXPECT_EQ(error_text(a.post("/api/desktop/build/orders/finish", finish)), "HTTP 409: already finished");

  // Plan orders are claimed by their author only.
  auto plan = (*b.post("/api/desktop/build/orders", {{"mode", "plan"}, {"text", "계획"}}))["id"];
  // Here the caller is the leader but not the author, and gets no order. The author then claims
  // the plan without holding the lease.
  EXPECT_EQ((*a.post("/api/desktop/build/orders/claim-plan", {{"deviceId", "dev-a"}}))["order"], nullptr);
  EXPECT_EQ((*b.post("/api/desktop/build/orders/claim-plan", {{"deviceId", "dev-b"}}))["order"]["id"], plan);
}

TEST(TeamPlatformTest, FaultsPerPathAndUser) {
  TeamHarness h;
  test::TestHttpServer elsewhere;
  auto a = as(h, "sid=s1"), b = as(h, "sid=s2");
  const std::string path = "/api/desktop/build/board";
  // The fault is tied to u2 and lasts for one request. The call by s1 comes first and must neither
  // see it nor use it up.
  h.platform.fault(path, {.status = 503, .body = R"({"error":"busy"})", .times = 1}, "u2");
  EXPECT_TRUE(a.post(path, {}));
  EXPECT_EQ(error_text(b.post(path, {})), "HTTP 503: busy");
  EXPECT_TRUE(b.post(path, {})) << "used up";

  h.platform.fault(path, {.cut = true, .times = 1});
  auto cut = a.post(path, {});
  ASSERT_FALSE(cut);
  // A connection cut in mid-reply is an error of kind other, not an HTTP status.
  EXPECT_EQ(cut.error().kind, TeamRequestError::Kind::other);
  h.platform.fault(path, {.redirect_to = elsewhere.url("/x"), .times = 1});
  // The client does not follow a redirect to another server, so the 302 comes back as the error
  // and the target sees no request.
  EXPECT_EQ(error_text(a.post(path, {})), "HTTP 302");
  EXPECT_EQ(elsewhere.request_count(), 0u);
  // A delay alone does not replace the answer: the request is still carried out, as the stored
  // board shows.
  h.platform.fault(path, {.delay = 50ms, .times = 1});
  EXPECT_TRUE(a.post(path, {{"board", {{"goal", "g"}}}}));
  EXPECT_EQ(h.platform.board(), R"({"goal":"g"})");
}

}  // namespace
}  // namespace vornix::team
