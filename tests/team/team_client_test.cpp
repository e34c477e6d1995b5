/*
 * Runs the team HTTP client against local servers and checks what it sends, what it accepts and
 * how failures read as text. The cookie source is consulted by refresh_team_cookies, and later
 * requests carry the text kept from the last successful read. send_team_json gives back the
 * reply's JSON text, while team_request also passes it through a reader such as read_order. Either
 * one can fail with an error that team_http_error_text turns into the line compared here. The last
 * test covers the device id file, which needs no server.
 */
#include "team/team_client.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "local-platform/http_server.hpp"
#include "support/temp_dir.hpp"
#include "team/team_records.hpp"

namespace vornix::team {
namespace {

using test::RecordedRequest;
using test::ReplyWriter;
using test::TestHttpServer;

std::shared_ptr<TeamClient> client_for(const std::string& origin, CookieSource source = {}) {
  auto client = make_team_client(origin, std::move(source));
  EXPECT_TRUE(client) << client.error();
  return *client;
}

// Answers any method on the path. The status and body are captured by value because the handler
// runs after this function has returned. The table below calls it again for the same path and
// relies on the newest route winning.
void answer(TestHttpServer& server, const std::string& path, int status, std::string body) {
  server.route("*", path, [status, body](const RecordedRequest&, ReplyWriter& w) {
    w.reply(status, {{"Content-Type", "application/json"}}, body);
  });
}

TEST(TeamClientTest, RepliesBecomeRecordsOrErrorTexts) {
  TestHttpServer server;
  auto client = client_for(server.origin());
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // The error text is looked for in order: error.message, error when it is a string, then the
  // top-level message. So the 409 row, whose error object has no message, falls through to "top".
  // Other JSON objects and arrays are quoted, cut to 200 characters: the 302 characters of the 502
  // row become "[" and 199 ones. HTML and a bare null leave just the status.
  const std::vector<Case> cases = {
      {403, R"({"error":{"message":"팀 밖이에요"},"message":"no"})", "HTTP 403: 팀 밖이에요"},
      {403, R"({"error":"first","message":"second"})", "HTTP 403: first"},
      {409, R"({"error":{"code":1},"message":"top"})", "HTTP 409: top"},
      {500, "<html><body>oops</body></html>", "HTTP 500"},
      {500, "null", "HTTP 500"},
      {500, R"({"detail":"x"})", R"(HTTP 500: {"detail":"x"})"},
      {502, "[" + std::string(300, '1') + "]", "HTTP 502: [" + std::string(199, '1')},
      {429, R"({"error":"slow down"})", "HTTP 429: slow down"},
      {200, "", "HTTP 200: unexpected reply: EOF while parsing a value at line 1 column 0"},
      {201, R"({"id":"o","text":"t","status":"queued"} x)",
       "HTTP 201: unexpected reply: trailing characters at line 1 column 41"},
  };
  for (const auto& c : cases) {
    answer(server, "/api/desktop/build/orders", c.status, c.body);
    // The three parts are path, query and body. A request with a body goes out as POST, one with
    // std::nullopt as GET.
    auto order = team_request<Order>(*client, {"/api/desktop/build/orders", {}, "{}"}, &read_order);
    ASSERT_FALSE(order) << c.body;
    EXPECT_EQ(team_http_error_text(order.error()), c.text) << c.body;
  }
  // Trailing white space after the JSON is accepted, unlike the stray x in the table's last row.
  answer(server, "/api/desktop/build/orders", 200, R"({"id":"o","text":"t","status":"queued"} )");
  auto order = team_request<Order>(*client, {"/api/desktop/build/orders", {}, "{}"}, &read_order);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->id, "o");

  // A success status is not enough: the body must still be JSON, so an empty 204 counts as a
  // failure.
  answer(server, "/api/desktop/build/orders/withdraw", 204, "");
  auto withdrawn = send_team_json(*client, {"/api/desktop/build/orders/withdraw", {}, "{}"});
  ASSERT_FALSE(withdrawn);
  EXPECT_EQ(team_http_error_text(withdrawn.error()),
            "HTTP 204: unexpected reply: EOF while parsing a value at line 1 column 0");
}

TEST(TeamClientTest, RequestCarriesQueryBodyCookieAndUserAgent) {
  TestHttpServer server;
  answer(server, "/api/desktop/build/orders/steps", 200, R"({"steps":[]})");
  answer(server, "/api/desktop/build/lease", 200, R"({"leader":true})");
  std::optional<std::string> cookie_text;  // none: the read fails
  // The path after the origin must be dropped, as the targets checked below start at /api. The
  // source reads cookie_text by reference, so the test decides what the next refresh sees.
  auto client = client_for(server.origin() + "/base/path/", [&] { return cookie_text; });

  // Before any successful read there is no Cookie header; a failed read keeps the old text.
  refresh_team_cookies(*client);
  ASSERT_TRUE(team_request<Steps>(*client,
                                  {"/api/desktop/build/orders/steps",
                                   {{"projectId", "p 1&x"}, {"activityId", "활동"}, {"orderId", "o=1"}},
                                   std::nullopt},
                                  &read_steps));
  cookie_text = "sid=abc; theme=dark\tx";
  refresh_team_cookies(*client);
  // The source now fails again, and the lease request must still carry the cookie from the refresh
  // before it.
  cookie_text.reset();
  refresh_team_cookies(*client);
  ASSERT_TRUE(team_request<LeaseReply>(*client, {"/api/desktop/build/lease", {}, R"({"a":1})"}, &read_lease_reply));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  // Query pairs keep the order they were given in. A space becomes +, & and = become %26 and %3D,
  // and Korean text is escaped byte by byte as UTF-8.
  EXPECT_EQ(requests[0].target,
            "/api/desktop/build/orders/steps?projectId=p+1%26x&activityId=%ED%99%9C%EB%8F%99&orderId=o%3D1");
  EXPECT_FALSE(requests[0].header("Cookie"));
  EXPECT_EQ(requests[0].header("User-Agent"), "Vornix/0.2.15");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/desktop/build/lease");
  EXPECT_EQ(requests[1].body, R"({"a":1})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("Cookie"), "sid=abc; theme=dark\tx");
}

TEST(TeamClientTest, BadCookieTooLargeReplyAndOffOriginRedirectFailUnsent) {
  TestHttpServer server, elsewhere;
  // A line break inside a header value would start a second header, so the client must refuse the
  // text. A tab, as in the test above, is allowed.
  std::string cookie = "sid=a\nInjected: 1";
  auto client = client_for(server.origin(), [&] { return std::optional<std::string>(cookie); });
  refresh_team_cookies(*client);
  auto bad = send_team_json(*client, {"/api/desktop/build/state", {}, std::nullopt});
  ASSERT_FALSE(bad);
  EXPECT_EQ(team_http_error_text(bad.error()), "invalid Cookie header value");
  // The refusal comes before anything is sent, so the server has seen no request.
  EXPECT_EQ(server.request_count(), 0u);

  cookie = "sid=a";
  refresh_team_cookies(*client);
  answer(elsewhere, "/steal", 200, "{}");
  server.route("*", "/api/desktop/build/state", [&](const RecordedRequest&, ReplyWriter& w) {
    w.reply(302, {{"Location", elsewhere.url("/steal")}}, "");
  });
  server.route("*", "/api/desktop/build/moved", [&](const RecordedRequest&, ReplyWriter& w) {
    w.reply(307, {{"Location", "/api/desktop/build/here"}}, "");
  });
  answer(server, "/api/desktop/build/here", 200, "[1]");
  // The two servers listen on different ports and so are different origins. The redirect is not
  // followed: the 302 itself comes back as the error, and the cookie never reaches the other
  // server.
  auto off = send_team_json(*client, {"/api/desktop/build/state", {}, std::nullopt});
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().status, 302);
  EXPECT_EQ(elsewhere.request_count(), 0u);
  // A redirect that stays on the origin is followed, and the second request carries the cookie
  // too.
  auto moved = send_team_json(*client, {"/api/desktop/build/moved", {}, "{}"});
  ASSERT_TRUE(moved) << team_http_error_text(moved.error());
  EXPECT_EQ(*moved, "[1]");
  EXPECT_EQ(server.requests().back().header("Cookie"), "sid=a");

  // The client keeps at most kTeamMaxReply of a reply. The rule is tried on a smaller limit: 64 MiB
  // through the test server may take longer than the request's time limit, or the server's own
  // patience with a slow reader, on a crowded machine.
  EXPECT_EQ(client->http.settings().max_body, kTeamMaxReply);
  constexpr std::size_t kSmallMax = std::size_t{1} << 20;
  // The remaining settings are copied from the client under test, so only the limit differs. The
  // body is one byte over it.
  auto settings = client->http.settings();
  settings.max_body = kSmallMax;
  client->http = net::HttpClient(std::move(settings));
  server.route("*", "/api/desktop/build/huge", [](const RecordedRequest&, ReplyWriter& w) {
    w.reply(200, {}, std::string(kSmallMax + 1, ' '));
  });
  auto huge = send_team_json(*client, {"/api/desktop/build/huge", {}, std::nullopt});
  ASSERT_FALSE(huge);
  EXPECT_EQ(team_http_error_text(huge.error()), "reply too large");
}

TEST(TeamClientTest, DeviceIdIsKeptOrReplaced) {
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> id;  // none: a new UUID
  };
  // Letters, digits, - and _ pass, up to 64 characters, and the line ending is stripped. One
  // character too many, a dot, an empty file or no file at all leads to a new id.
  const std::vector<Case> cases = {
      {"dev-1_A\r\n", "dev-1_A"},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), std::nullopt},
      {"dev.1", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto data = dir / "nested/data";
    // Without a file the folder does not exist either, so the function has to create the path
    // before it can store an id.
    if (c.file) dir.write("nested/data/device-id", *c.file);
    auto id = load_or_make_device_id(data);
    ASSERT_TRUE(id);
    if (c.id) {
      EXPECT_EQ(*id, *c.id);
      continue;
    }
    EXPECT_EQ(id->size(), 36u);
    // Index 14 of a UUID's text is its version digit, and 4 means a random one.
    EXPECT_EQ((*id)[14], '4');
    std::ifstream in(data / "device-id");
    std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored, *id);
    // A second call must return the stored id, otherwise the device would change identity with
    // each start.
    EXPECT_EQ(*load_or_make_device_id(data), *id);
  }
}

}  // namespace
}  // namespace vornix::team
