/*
 * Runs the app requests against a local HTTP server and checks both ends: what the server recorded
 * and what value or error text the caller gets. The request tests point client_for at that server,
 * script a reply and then call the function under test. Address building and thumbnail decoding
 * are pure steps and are called directly, with no server involved.
 */
#include "deploy/app_requests.hpp"

#include <gtest/gtest.h>

#include "local-platform/deploy_api.hpp"
#include "local-platform/http_server.hpp"

namespace vornix::deploy {
namespace {

using test::respond;

// The origin must be a valid address, because the parse result is used without a check. Empty
// cookies mean that no Cookie header is sent.
app::PlatformClient client_for(const std::string& origin, std::string cookies = "") {
  net::HttpClient::Settings s;
  s.user_agent = "Vornix/0.2.15";
  s.total_timeout = std::chrono::seconds(10);
  return {*net::parse_url(origin), std::move(cookies), net::HttpClient(s)};
}

const std::string kReply =
    R"({"app":{"id":"x 1","title":"T","url":"/apps/x/","base":"/apps/x/","live":true,"disabled":false}})";

TEST(AppRequests, PrepareSendsSortedBodyAndResolvesTheApp) {
  test::TestHttpServer server;
  server.route("POST", "/api/desktop/apps/prepare", respond(201, {}, kReply));
  // The client's address carries a path and a query on purpose: neither may show up in the request
  // target. The quote in the activity id forces escaping in the JSON body.
  auto app = prepare_app(client_for(server.origin() + "/some/path?q=1", "a=1; b=2"), "p1", "a\"1");
  ASSERT_TRUE(app) << app.error();
  // The reply holds only a path for url, which is resolved against the server's origin, while base
  // is kept as sent.
  EXPECT_EQ(app->url, server.origin() + "/apps/x/");
  EXPECT_EQ(app->base, "/apps/x/");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/api/desktop/apps/prepare");
  EXPECT_EQ(req.body, R"({"activityId":"a\"1","projectId":"p1"})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Cookie"), "a=1; b=2");
  EXPECT_EQ(req.header("User-Agent"), "Vornix/0.2.15");
}

TEST(AppRequests, ErrorTexts) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {403, R"({"error":"not your app"})", "not your app"},
      // An empty message would show nothing: the status stands in for it.
      {403, R"({"error":""})", "the server answered 403 Forbidden"},
      {403, R"({"error":5})", "the server answered 403 Forbidden"},
      {502, "<html>bad</html>", "the server answered 502 Bad Gateway"},
      {599, "", "the server answered 599 <unknown status code>"},
      {200, "{}", "missing field `app` at line 1 column 2"},
      {200, "", "EOF while parsing a value at line 1 column 0"},
  };
  // Every row gets its own server, so one scripted reply cannot affect the next. The rows with
  // status 200 show that a success with an unusable body is still an error.
  for (const auto& c : cases) {
    test::TestHttpServer server;
    server.route("POST", "/api/desktop/apps/prepare", respond(c.status, {}, c.body));
    auto app = prepare_app(client_for(server.origin()), "p", "a");
    ASSERT_FALSE(app) << c.status;
    EXPECT_EQ(app.error(), c.error) << c.status << " " << c.body;
  }
  auto closed = prepare_app(client_for("http://127.0.0.1:" + std::to_string(test::closed_loopback_port())), "p", "a");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().starts_with("couldn't reach the server: ")) << closed.error();
  // A header value may not contain a line break; the failure is reported with the same opening
  // words as a refused connection.
  auto bad_cookie = prepare_app(client_for("http://127.0.0.1:1", "a=1\nb"), "p", "a");
  EXPECT_TRUE(bad_cookie.error().starts_with("couldn't reach the server: ")) << bad_cookie.error();
}

TEST(AppRequests, UploadPathQueryAndNoCookie) {
  test::TestHttpServer server;
  server.fallback(respond(200, {}, kReply));
  auto client = client_for(server.origin());
  ASSERT_TRUE(upload_app_version(client, "x 1/é", std::nullopt, "gz"));
  ASSERT_TRUE(upload_app_version(client, "a.b", std::string("c 1&2"), ""));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The id is encoded as one path segment: the space becomes %20, the slash %2F, and é its two
  // UTF-8 bytes, %C3%A9. Without a commit there is no query at all.
  EXPECT_EQ(reqs[0].target, "/api/desktop/apps/x%201%2F%C3%A9/versions");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/gzip");
  EXPECT_EQ(reqs[0].body, "gz");
  EXPECT_FALSE(reqs[0].header("Cookie"));
  // The query uses form encoding, so a space turns into a plus here and not %20: c 1&2 becomes
  // c+1%262, where %26 is the ampersand and the final 2 is the text's own.
  EXPECT_EQ(reqs[1].target, "/api/desktop/apps/a.b/versions?commit=c+1%262");
}

TEST(AppRequests, AppIdsStayOneSegment) {
  auto origin = *net::parse_url("http://h:1/base/");
  // An empty id or a dot segment would be resolved away as part of the path and lead to a
  // different address, so these ids are refused.
  for (std::string id : {"", ".", ".."}) {
    auto url = app_url(origin, id, "/thumb");
    ASSERT_FALSE(url) << id;
    EXPECT_EQ(url.error(), kBadAppId);
  }
  // With the slash encoded, the two dots are only the start of a longer segment and no longer
  // climb up a level.
  EXPECT_EQ(*app_url(origin, "../build/x", "/thumb"), "http://h:1/api/desktop/apps/..%2Fbuild%2Fx/thumb");
  // The percent sign itself is encoded as %25, so an id that is already escaped cannot turn into
  // dots later.
  EXPECT_EQ(*app_url(origin, "%2e%2E", "/versions"), "http://h:1/api/desktop/apps/%252e%252E/versions");
  EXPECT_EQ(*app_url(origin, "a?b#c", ""), "http://h:1/api/desktop/apps/a%3Fb%23c");
}

TEST(AppRequests, PictureIsPutWithItsType) {
  test::TestHttpServer server;
  server.fallback(respond(204));
  ASSERT_TRUE(upload_app_picture(client_for(server.origin()), "a1", Picture{"", "image/webp"}));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.target, "/api/desktop/apps/a1/thumb");
  EXPECT_EQ(req.header("Content-Type"), "image/webp");
  EXPECT_EQ(req.body, "");
}

TEST(AppRequests, RedirectsToAnotherOriginAreNotFollowed) {
  test::TestHttpServer other;
  other.fallback(respond(200, {}, kReply));
  test::TestHttpServer server;
  // Status 307 asks for the same method and body to be repeated at the new address, which would
  // carry the request to another origin.
  server.fallback(test::redirect(307, other.url("/api/desktop/apps/prepare")));
  auto app = prepare_app(client_for(server.origin(), "secret=1"), "p", "a");
  EXPECT_FALSE(app);
  EXPECT_EQ(other.request_count(), 0u);
}

TEST(AppRequests, DecodeThumbnail) {
  // An empty optional means that the text must be refused. That differs from an empty string,
  // which is a valid picture with zero bytes. Prefix and media type are matched case-sensitively.
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"data:image/png;base64,iVBORw==", std::string("\x89PNG", 4)},
      {"data:image/jpeg;base64,/9j/", std::string("\xff\xd8\xff", 3)},
      {"data:image/webp;base64,", std::string()},
      {"data:IMAGE/PNG;base64,iVBORw==", std::nullopt},
      {"data:image/gif;base64,iVBORw==", std::nullopt},
      {"data:image/png;charset=x;base64,iVBORw==", std::nullopt},
      {"data:image/png;base64,iVBO\nRw==", std::nullopt},
      {"data:image/png;base64,iVBORw", std::nullopt},     // no padding
      {"data:image/png;base64,iVBORx==", std::nullopt},   // trailing bits set
      {"data:image/png;base64,iVBORw==AA", std::nullopt}, // more after the padding
      {"data:image/png;base64,i\xa1" "BORw==", std::nullopt},  // a byte the decoder would take
      {"data:image/png,iVBORw==", std::nullopt},
      {"Data:image/png;base64,iVBORw==", std::nullopt},
      {"data:", std::nullopt},
  };
  for (const auto& c : cases) {
    auto picture = decode_thumbnail(c.text);
    ASSERT_EQ(picture.has_value(), c.bytes.has_value()) << c.text;
    if (!picture) continue;
    EXPECT_EQ(picture->bytes, *c.bytes) << c.text;
    // Skips the 5 characters of data: and stops at the first semicolon, which gives image/png for
    // the first row. Only accepted rows get here, and those contain a semicolon.
    EXPECT_EQ(picture->media_type, c.text.substr(5, c.text.find(';') - 5));
  }
}

}  // namespace
}  // namespace vornix::deploy
